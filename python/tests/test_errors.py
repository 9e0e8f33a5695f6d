"""What the package says when something fails: at once, naming what the user asked for, with
the driver's code and message and the cause the host learned, as the command-line host says it."""
import os
import shutil
import warnings

import pytest

import vekorv
from conftest import run_unprivileged

ZEL = "ORV ERROR: Unable to create ZelDriv interface."


# Each form of roots with a path that does not exist; {gone} is that path.
MISSING_ROOTS = [
    lambda gone: [gone],
    lambda gone: [(gone, "Alias")],
    lambda gone: gone,
    lambda gone: "%s<Alias>|FileWldCrd<*.dat>" % gone,
    lambda gone: "<rootdir>%s</rootdir>" % gone,
    lambda gone: "<rootfile alias=\"A\">%s</rootfile><FileWldCrd>*.dat</FileWldCrd>" % gone,
]


@pytest.mark.parametrize("form", range(len(MISSING_ROOTS)))
@pytest.mark.parametrize("gone", ["/nonexistent", "nothere/run.dat"])
def test_a_root_that_does_not_exist_raises_at_once(fixtures, clean_host, monkeypatch, form,
                                                   gone):
    monkeypatch.chdir(fixtures)
    roots = MISSING_ROOTS[form](gone)
    with pytest.raises(FileNotFoundError) as e:
        vekorv.open(roots)
    assert isinstance(e.value, vekorv.VekorvError)
    assert str(e.value) == "%s: no such file or directory" % gone
    assert e.value.code is None and e.value.filename == gone
    # One missing root among good ones is an error too.
    with pytest.raises(vekorv.NotFoundError):
        vekorv.open([fixtures / "types", gone])


def test_a_roots_text_that_does_not_parse(fixtures):
    with pytest.raises(vekorv.VekorvError) as e:
        vekorv.open("<rootdir>%s" % (fixtures / "types"))
    assert str(e.value).startswith("roots: the roots text does not parse: ")


# Relative roots (from the folder "fixtures/types"), and what they name.
RELATIVE = [(".", "types"), ("./", "types"), ("..", ""), ("../types/.", "types"),
            ("../block/..", ""), ("types.dat", "types/types.dat")]


@pytest.mark.parametrize("root,names", RELATIVE)
def test_relative_roots_are_taken_from_the_working_folder(fixtures, monkeypatch, root, names):
    monkeypatch.chdir(fixtures / "types")
    want = str(fixtures / names) if names else str(fixtures)
    for roots in ([root], root):
        with vekorv.open(roots) as tree:
            (r,) = tree.roots
            assert r.path == want
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                assert "types" in [m.name for m in tree.measurements()]
    # A relative path in the driver's plain form, with an alias.
    with vekorv.open("%s<Here>" % root) as tree:
        assert [(r.name, r.path) for r in tree.roots] == [("Here", want)]


# Broken headers: the file below the fixtures, and what the cause says about it.
BROKEN = [
    ("bad/nozel.dat", ["nozel.dat: line 1", "ZELEXTENDED"]),
    ("broken/broken.dat", ["broken.dat: line 1", "ZELEXTENDED"]),
    ("bad/badtype.dat", ["badtype.dat: line ", 'key 214: unknown data type "FLOAT"']),
    ("bad/empty.dat", ["empty.dat: "]),
    ("missing/missing.dat", ["missing.dat: data file %(root)s/missing/not_there.bin: ",
                             "No such file or directory"]),
]


@pytest.mark.parametrize("name,cause", BROKEN)
def test_a_broken_measurement_says_why(fixtures, clean_host, name, cause):
    path = fixtures / name
    with vekorv.open([path.parent], file_wildcards=path.name) as tree:
        with pytest.raises(vekorv.VekorvError) as e:
            tree.measurement(path)
        assert (e.value.code, e.value.message) == (62, ZEL)
        line = str(e.value)
        head = '%s: cannot read "measurements" (code 62: %s): ' % (path, ZEL)
        assert line.startswith(head)
        assert e.value.cause == line[len(head):]
        for piece in cause:
            assert piece % {"root": fixtures} in e.value.cause
        # The walk tells the same.
        with pytest.raises(vekorv.VekorvError) as again:
            list(tree.measurements(errors="raise"))
        assert str(again.value) == line
        with pytest.warns(vekorv.VekorvWarning) as caught:
            list(tree.measurements())
        assert [str(w.message) for w in caught] == [line]


@pytest.mark.parametrize("name", ["a&b.dat", "c<d.dat", "e>f.dat"])
def test_the_cause_of_a_file_whose_name_holds_xml_characters(tmp_path, clean_host, name):
    # The key goes into the method call as it stands, as every host passes it.
    (tmp_path / name).write_text("not a header\n")
    with vekorv.open([tmp_path]) as tree:
        with pytest.raises(vekorv.VekorvError) as e:
            tree.measurement(tmp_path / name)
        assert e.value.cause == name + ': line 1: no "ZELEXTENDED"'


def test_a_file_that_is_not_a_dat_file_gives_the_code_alone(tmp_path):
    (tmp_path / "notes.txt").write_text("not a measurement")
    with vekorv.open([tmp_path], file_wildcards="*.txt") as tree:
        with pytest.raises(vekorv.VekorvError) as e:
            tree.measurement(tmp_path / "notes.txt")
        assert str(e.value) == '%s: cannot read "measurements" (code 157: %s)' % (
            tmp_path / "notes.txt", ZEL)


LOCKED = r"""
import json, os, sys, warnings
import vekorv
base = sys.argv[1]
out = {}
try:
    vekorv.open([os.path.join(base, "locked")])
except PermissionError as e:
    out["root"] = [str(e), isinstance(e, vekorv.VekorvError)]
with vekorv.open([base]) as tree:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out["names"] = sorted(m.name for m in tree.measurements())
    out["warnings"] = sorted(str(w.message) for w in caught)
    try:
        list(tree.measurements(errors="raise"))
    except PermissionError as e:
        out["raise"] = str(e)
print(json.dumps(out))
"""


def test_locked_folders_and_headers(fixtures, open_folder):
    # As root every file is readable: the child runs as a user without that right.
    shutil.copytree(fixtures / "types", os.path.join(open_folder, "open"))
    shutil.copytree(fixtures / "types", os.path.join(open_folder, "locked"))
    secret = os.path.join(open_folder, "open", "secret.dat")
    shutil.copy(fixtures / "types" / "types.dat", secret)
    os.chmod(os.path.join(open_folder, "locked"), 0)
    os.chmod(secret, 0)
    for here, dirs, files in os.walk(os.path.join(open_folder, "open")):
        for name in files:
            if name != "secret.dat":
                os.chmod(os.path.join(here, name), 0o644)
    got = run_unprivileged(LOCKED, open_folder)
    locked = os.path.join(open_folder, "locked")
    assert got["root"] == ["%s: permission denied" % locked, True]
    assert got["names"] == ["types"]
    denied, unreadable = got["warnings"]
    assert denied == "%s: permission denied" % locked
    assert unreadable.startswith('%s: cannot read "measurements" (code 62: %s): secret.dat: '
                                 % (secret, ZEL))
    assert "ermission denied" in unreadable[len(secret):]
    assert got["raise"] == "%s: permission denied" % locked


def _failures(fixtures):
    """(what was done, the line it must raise) for failures of every kind of object."""
    types = fixtures / "types" / "types.dat"
    cases = []
    tree = vekorv.open([fixtures / "types"])
    m = tree.measurement(types)
    ch = m.channels["real64"]
    implicit = m.channels["implicit"]
    cases.append((lambda: ch.values(38),
                  "%s:real64: start 38 lies beyond the end of the channel (37 values) (code 14)"
                  % types))
    cases.append((lambda: implicit.values(40, 2),
                  "%s:implicit: start 40 lies beyond the end of the channel (37 values) "
                  "(code 14)" % types))
    key = 'ZELChannel 5 "/no/such/root|x.dat" 1'
    cases.append((lambda: tree.resolve(key), "key %s: no instance found (code 16)" % key))
    closed = vekorv.open([fixtures / "types"])
    cm = closed.measurement(types)
    cch = cm.channels["real64"]
    cch.values()
    closed.close()
    cases.append((lambda: cch.values(), "%s:real64: the tree is closed" % types))
    cases.append((lambda: cch.key(), "%s:real64: the tree is closed" % types))
    cases.append((lambda: cm.title, "%s: the tree is closed" % types))
    cases.append((lambda: closed.roots, "the tree is closed"))
    return tree, cases


def test_messages_name_what_the_user_asked_for(fixtures, clean_host):
    tree, cases = _failures(fixtures)
    try:
        for action, line in cases:
            with pytest.raises(vekorv.VekorvError) as e:
                action()
            assert str(e.value) == line
            for internal in ("double_sequence", "_instance", "localcolumn", "_column"):
                assert internal not in str(e.value)
    finally:
        tree.close()
        del cases


def test_resolve_opens_the_keys_own_root(fixtures, clean_host):
    with vekorv.open([fixtures / "types"]) as tree:
        ch = tree.measurement(fixtures / "types" / "types.dat").channels["real32"]
        key, values = ch.key(), ch.values().tolist()
        m_key = ch.measurement.key()
    got = vekorv.resolve(key)
    assert isinstance(got, vekorv.Channel)
    assert (got.name, got.values().tolist()) == ("real32", values)
    assert [r.path for r in got._tree.roots] == [str(fixtures / "types")]
    assert vekorv.resolve(m_key).title == "Every type"
    # The tree it opened goes with the last object of it.
    del got
    # A tree's own resolve keeps to its roots.
    with vekorv.open([fixtures / "block"]) as other:
        with pytest.raises(vekorv.VekorvError) as e:
            other.resolve(key)
        assert e.value.code == 16
        assert str(e.value) == "key %s: no instance found (code 16)" % key


@pytest.mark.parametrize("key,error", [
    ('ZELChannel 5 "/no/such/root|x.dat" 1', FileNotFoundError),
    ("ZELChannel 5", vekorv.VekorvError),
])
def test_resolve_of_a_key_without_its_root(key, error):
    with pytest.raises(error) as e:
        vekorv.resolve(key)
    assert isinstance(e.value, vekorv.VekorvError)
    assert str(e.value) in ("/no/such/root: no such file or directory",
                            "key ZELChannel 5: the key names no root")


def test_errors_cross_to_another_process(fixtures):
    import pickle

    path = fixtures / "bad" / "badtype.dat"
    with vekorv.open([path.parent], file_wildcards=path.name) as tree:
        with pytest.raises(vekorv.VekorvError) as e:
            tree.measurement(path)
    errors = [e.value, vekorv.NotFoundError("/x/y"), vekorv.NoAccessError("/z"),
              vekorv.ClosedError("a.dat:b")]
    for error in errors:
        back = pickle.loads(pickle.dumps(error))
        assert type(back) is type(error)
        assert (str(back), back.code, back.message, back.cause) == (
            str(error), error.code, error.message, error.cause)
    assert pickle.loads(pickle.dumps(errors[1])).filename == "/x/y"
