"""End-to-end tests of `vekorv index`: the index it writes holds what `vekorv catalog` prints,
an update reads again exactly the headers whose files changed, and its queries choose what a
filter of the catalogue chooses (under wine in the windows build, which has no index)."""
import csv
import io
import json
import os
import re
import shutil
import subprocess

import pytest

from test_catalog_cli import EMULATOR, WORK, ok, run


def make_work_folder():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    shutil.copytree(os.environ["VEKORV_SAMPLES"], os.path.join(WORK, "samples"))
    p = subprocess.run(EMULATOR + [os.environ["VEKORV_FIXTURES"], "fixtures"], cwd=WORK,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert p.returncode == 0, p.stderr


@pytest.fixture(scope="module", autouse=True)
def has_index():
    make_work_folder()
    code, _, err = run("index", "samples", "--db", "probe.db")
    if code != 0 and "no archive index" in err:
        pytest.skip("this build has no archive index")


@pytest.fixture
def fresh():
    """A work folder of its own for a test that changes the files."""
    make_work_folder()


def rows(text):
    out = list(csv.DictReader(io.StringIO(text, newline="")))
    for r in out:  # the instance ids in keys are the process's own
        for k in ("key", "file_key"):
            r[k] = re.sub(r"^(\S+) -?\d+ ", r"\1 ", r[k])
    return out


def updated(*roots):
    line = ok("index", *roots, "--db", "a.db")
    m = re.fullmatch(r"a\.db: (\d+) headers read \((\d+) new\), (\d+) kept, (\d+) dropped\n",
                     line)
    assert m, line
    return tuple(int(x) for x in m.groups())


def test_the_index_holds_the_catalogue_and_an_update_reads_what_changed(fresh):
    n = len({r["path"] for r in rows(ok("catalog", "fixtures", "samples", "--csv"))})
    assert updated("fixtures", "samples") == (n, n, 0, 0)
    assert rows(ok("index", "--db", "a.db", "--query", "--csv")) == \
        rows(ok("catalog", "fixtures", "samples", "--csv"))
    assert updated("fixtures", "samples") == (0, 0, n, 0)

    f = os.path.join(WORK, "fixtures")
    touched = os.path.join(f, "all_types.dat")
    st = os.stat(touched)
    os.utime(touched, ns=(st.st_atime_ns, st.st_mtime_ns + 3_000_000_000))
    shutil.copy2(os.path.join(f, "long.dat"), os.path.join(f, "sub", "again.dat"))
    os.remove(os.path.join(f, "german_1252.dat"))
    with open(os.path.join(f, "sub", "inner.dat"), "ab") as h:  # breaks it
        h.write(b"\n214,NOTYPE\n")
    data = os.path.join(WORK, "samples", "engine_run_speed.r32")  # a data file alone changes
    st = os.stat(data)
    with open(data, "r+b") as h:
        h.write(h.read(4))
    os.utime(data, ns=(st.st_atime_ns, st.st_mtime_ns + 3_000_000_000))
    # Read: the touched, the new and the broken one, the one whose data file changed, and
    # broken.dat, which could not be read before and whose folder changed (a data file that
    # appears there can mend it).
    assert updated("fixtures", "samples") == (5, 1, n - 5, 1)
    assert rows(ok("index", "--db", "a.db", "--query", "--csv")) == \
        rows(ok("catalog", "fixtures", "samples", "--csv"))


def test_a_folder_that_links_back_is_indexed_once_as_the_catalogue_lists_it(fresh):
    top = os.path.join(WORK, "loop")
    os.makedirs(os.path.join(top, "sub"))
    for f in ("engine_run.dat", "engine_run_speed.r32", "engine_run_torque.i16"):
        for folder in (top, os.path.join(top, "sub")):
            shutil.copy(os.path.join(WORK, "samples", f), folder)
    os.symlink("..", os.path.join(top, "sub", "up"))
    os.symlink(".", os.path.join(top, "self"))
    catalogue = rows(ok("catalog", "loop", "--csv"))
    assert sorted({r["path"] for r in catalogue}) == ["engine_run.dat", "sub/engine_run.dat"]
    assert updated("loop") == (2, 2, 0, 0)
    assert updated("loop") == (0, 0, 2, 0)  # the folders as listed before, links left out
    assert rows(ok("index", "--db", "a.db", "--query", "--csv")) == catalogue


QUERIES = [
    ([], lambda r: True),
    (["--channel", "Torque"], lambda r: r["channel"] == "Torque"),
    (["--channel", "Torque", "--channel", "Zeit"], lambda r: r["channel"] in ("Torque", "Zeit")),
    (["--unit", "s"], lambda r: r["unit"] == "s"),
    (["--title", "run"], lambda r: "run" in r["title"]),
    (["--file", "german"], lambda r: "german" in r["path"]),
    (["--from", "2026-12-22"], lambda r: r["date"] >= "2026-12-22"),
    (["--from", "2026-12-22 09:30", "--to", "2026-12-22 09:31"],
     lambda r: "2026-12-22 09:30" <= r["date"] < "2026-12-22 09:31"),
    (["--to", "2000-01-01"], lambda r: "" < r["date"] < "2000-01-01"),
]



@pytest.mark.parametrize("args, keep", QUERIES)
def test_queries_choose_what_a_filter_of_the_catalogue_chooses(args, keep):
    ok("index", "samples", "fixtures", "--db", "q.db")
    cat = rows(ok("catalog", "fixtures", "samples", "--csv"))
    want = [r for r in cat if keep(r)]
    got = rows(ok("index", "--db", "q.db", "--query", "--csv", *args))
    assert sorted(got, key=str) == sorted(want, key=str)
    doc = json.loads(ok("--json", "index", "--db", "q.db", "--query", *args))
    assert [(r["path"], r["channel"]) for r in doc["rows"]] == \
        [(r["path"], r["channel"] or None) for r in got]


def test_a_limit_counts_measurements_not_rows():
    ok("index", "samples", "fixtures", "--db", "q.db")
    for args in ([], ["--channel", "Zeit", "--channel", "Torque"]):
        every = rows(ok("index", "--db", "q.db", "--query", "--csv", *args))
        paths = list(dict.fromkeys((r["root"], r["path"]) for r in every))
        got = rows(ok("index", "--db", "q.db", "--query", "--csv", "--limit", "2", *args))
        assert got == [r for r in every if (r["root"], r["path"]) in paths[:2]]
        assert len(paths) > 2


def test_an_update_leaves_a_file_that_is_no_index_as_it_was():
    import sqlite3

    text = os.path.join(WORK, "notes.db")
    with open(text, "wb") as f:
        f.write(b"x")  # too short for SQLite to call it a database: it would be written over
    other = os.path.join(WORK, "other.db")
    if os.path.exists(other):
        os.remove(other)
    with sqlite3.connect(other) as db:
        db.execute("CREATE TABLE t (x)")
    before = open(other, "rb").read()
    for name, cause in (("notes.db", "file is not a database"),
                        ("other.db", "a database of other tables")):
        code, _, err = run("index", "samples", "--db", name)
        assert code == 1 and re.search(name + ": not an index of vekorv \\(" + cause, err), err
    assert open(text, "rb").read() == b"x"
    assert open(other, "rb").read() == before


@pytest.mark.parametrize("args, code, pattern", [
    (["index", "samples"], 2, r"--db"),
    (["index", "--db", "a.db"], 2, r"give the roots"),
    (["index", "samples", "--db", "a.db", "--query"], 2, r"give no roots"),
    (["index", "--db", "none.db", "--query"], 1, r"none\.db: no such index"),
    (["index", "--db", "samples/engine_run.dat", "--query"], 1, r"engine_run\.dat: .*index"),
    (["index", "--db", "none.db", "--query", "--from", "22.12.2026"], 2, r"not a date"),
])
def test_bad_input(args, code, pattern):
    got, out, err = run(*args)
    assert got == code and re.search(pattern, err), (got, err)
