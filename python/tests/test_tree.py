"""Roots, the walk over directories and files, errors of broken measurements, and what the
package leaves in the host."""
import gc
import os
import warnings

import pytest

import vekorv


def test_walk_finds_every_measurement_and_reports_the_broken(fixtures):
    readable = ["block", "cp1252", "huge", "short", "types", "undefined", "utf8"]
    broken = ["bad/badtype.dat", "bad/empty.dat", "bad/nozel.dat", "broken/broken.dat",
              "missing/missing.dat"]
    with vekorv.open([fixtures]) as tree:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            names = sorted(m.name for m in tree.measurements() if "refresh" not in m.path)
        assert names == readable
        messages = sorted(str(w.message) for w in caught if "refresh" not in str(w.message))
        assert len(messages) == len(broken)
        for name, message in zip(broken, messages):
            assert message.startswith('%s: cannot read "measurements" (code 62: ORV ERROR: '
                                      % (fixtures / name))
        assert all(issubclass(w.category, vekorv.VekorvWarning) for w in caught)
        assert all(w.message.code == 62 for w in caught)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert len(list(tree.measurements(errors="ignore"))) == len(readable) + 2


@pytest.mark.parametrize("folder,name", [("broken", "broken.dat"), ("missing", "missing.dat")])
def test_broken_header_and_missing_data_file(fixtures, folder, name):
    with vekorv.open([fixtures / folder]) as tree:
        with pytest.raises(vekorv.VekorvError) as e:
            tree.measurement(fixtures / folder / name)
        assert e.value.code == 62
        assert e.value.message == "ORV ERROR: Unable to create ZelDriv interface."
        with pytest.raises(vekorv.VekorvError):
            list(tree.measurements(errors="raise"))


def test_paths_that_name_no_measurement(fixtures):
    with vekorv.open([fixtures / "types"]) as tree:
        gone = fixtures / "types" / "nothere.dat"
        with pytest.raises(FileNotFoundError) as e:
            tree.measurement(gone)
        assert isinstance(e.value, vekorv.VekorvError)
        assert str(e.value) == "%s: no such file or directory" % gone
        other = fixtures / "block" / "block.dat"
        with pytest.raises(vekorv.VekorvError) as e:
            tree.measurement(other)  # under no root
        assert str(e.value) == "%s: not below any of the roots" % other
        unlisted = fixtures / "types" / "types_int16.bin"
        with pytest.raises(vekorv.VekorvError) as e:
            tree.measurement(unlisted)
        assert str(e.value) == ("%s: not listed below the root %s (check the file wildcards)"
                                % (unlisted, fixtures / "types"))


def test_a_file_that_is_not_a_dat_file(tmp_path):
    (tmp_path / "notes.txt").write_text("not a measurement")
    with vekorv.open([tmp_path], file_wildcards="*.txt") as tree:
        with pytest.raises(vekorv.VekorvError) as e:
            tree.measurement(tmp_path / "notes.txt")
        assert e.value.code == 157


def test_roots_files_and_plain_roots_text(fixtures, samples):
    types = fixtures / "types" / "types.dat"
    with vekorv.open([fixtures / "block", types]) as tree:
        assert [(r.entity, r.path) for r in tree.roots] == [
            ("rootdir", str(fixtures / "block")), ("rootfile", str(types))]
        assert [m.name for m in tree.measurements()] == ["block", "types"]
        assert tree.measurement(types).channels[0].name == "int16"
    # The driver's own plain form, passed unchanged: a path with an alias.
    with vekorv.open("%s<Samples>" % os.path.abspath(samples)) as tree:
        (root,) = tree.roots
        assert root.name == "Samples"
        assert sorted(m.name for m in tree.measurements()) == [
            "block_run", "engine_run", "german_dos", "german_utf16"]


def test_wildcards_choose_files_and_directories(fixtures):
    with vekorv.open([fixtures], dir_wildcards=["ty*"]) as tree:
        assert [m.name for m in tree.measurements()] == ["types"]
    with vekorv.open([fixtures], file_wildcards="b*.dat") as tree:
        assert [f.name for f in tree.files()] == ["badtype.dat", "block.dat", "broken.dat",
                                                    "before.dat"]


def test_nothing_left_in_the_host(fixtures, samples, clean_host):
    with vekorv.open([fixtures, samples]) as tree:
        ms = list(tree.measurements(errors="ignore"))
        for m in ms:
            m.attributes
            m.comments
            m.date
            for ch in m.channels:
                ch.attributes
                ch.values(1, 3)
            m.channels[0].key()
        kept = ms  # objects still alive when the tree closes give back their references
    with pytest.raises(ValueError):
        kept[0].channels[0].values()
    del kept, ms


def test_closed_tree(fixtures):
    tree = vekorv.open([fixtures / "types"])
    m = tree.measurement(fixtures / "types" / "types.dat")
    tree.close()
    tree.close()
    assert repr(tree) == "<vekorv.Tree closed>"
    with pytest.raises(ValueError):
        tree.roots
    with pytest.raises(ValueError):
        m.title


def test_paths_with_markup_characters_reach_the_driver(fixtures, tmp_path):
    import shutil

    odd = tmp_path / "a & b <c>"
    shutil.copytree(fixtures / "types", odd)
    with vekorv.open([(odd, "alias & <x>")]) as tree:
        (root,) = tree.roots
        assert (root.name, root.path) == ("alias & <x>", str(odd))
        m = tree.measurement(odd / "types.dat")
        assert m.path == str(odd / "types.dat")
        assert m.channels["int16"].values().size == 37
        assert tree.resolve(m.channels["int16"].key()) == m.channels["int16"]
