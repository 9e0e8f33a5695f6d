"""The catalogue: one row per channel of every measurement below the roots, from the headers,
the same as the package's objects tell, with keys that find each channel again."""
import math
import os
import shutil

import pytest

import vekorv
from archive_support import BROKEN, make_archive


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("archive"), 30)


@pytest.fixture(scope="module")
def cat(archive):
    return vekorv.catalog([archive])


def test_rows_are_what_the_measurements_tell(archive, cat):
    expected = []
    with vekorv.open([archive]) as tree:
        for f in tree.files():
            path = os.path.relpath(f.path, str(archive))
            if path in BROKEN:
                expected.append((path, None))
                continue
            m = f.measurement()
            for ch in m.channels:
                lo, hi = ch.get("minimum"), ch.get("maximum")
                expected.append((path, (m.title, m.date, ch.name, ch.number + 1, ch.unit,
                                        ch.datatype,
                                        "implicit" if ch.implicit else ch.get("storage_mode"),
                                        ch.length, None if lo == vekorv.UNDEFINED else lo,
                                        None if hi == vekorv.UNDEFINED else hi)))
    got = []
    for r in cat.itertuples(index=False):
        assert r.root == str(archive)
        if r.error is not None:
            got.append((r.path, None))
            continue
        lo = None if math.isnan(r.minimum) else r.minimum
        hi = None if math.isnan(r.maximum) else r.maximum
        got.append((r.path, (r.title, r.date.to_pydatetime(), r.channel, r.number, r.unit,
                             r.type, r.layout, r.length, lo, hi)))
    assert got == expected
    # The fixture's layouts and stated extremes are all there.
    assert set(cat.layout.dropna()) == {"implicit", "CHANNEL", "BLOCK"}
    oil = cat[cat.channel == "Oil temperature"]
    assert oil.minimum.notna().all() and (oil.minimum <= oil.maximum).all()
    assert cat[cat.channel == "Torque"].minimum.isna().all()
    # The unit as CF wants it, the tool's table applied; the header's text stays in unit.
    for r in cat.dropna(subset=["channel"]).itertuples():
        assert r.cf_unit == vekorv._units.mapped_unit(r.unit)
    assert (cat[cat.unit == "Nm"].cf_unit == "N m").all()


def test_broken_measurements_get_one_row_with_their_error(archive, cat):
    broken = cat[cat.error.notna()]
    assert broken.path.tolist() == list(BROKEN)
    for r in broken.itertuples():
        where = os.path.join(str(archive), r.path)
        assert r.error.startswith(where + ': cannot read "measurements"')
        assert "(code 62: " in r.error
        assert r.channel is None and r.key is None and r.file_key.startswith("file ")
    assert cat[cat.error.isna()].channel.notna().all()


def test_keys_find_the_channel_and_the_file_again(archive, cat):
    rows = cat[cat.error.isna()]
    with vekorv.open([archive]) as tree:
        for r in rows.itertuples():
            ch = tree.resolve(r.key)
            assert (ch.name, ch.number + 1, ch.measurement.path) == (
                r.channel, r.number, os.path.join(str(archive), r.path))
            # The same key as the driver makes, the id (which resolution ignores) aside.
            assert ch.key().split(" ", 2)[2] == r.key.split(" ", 2)[2]
        for r in cat.drop_duplicates("file_key").itertuples():
            f = tree.resolve(r.file_key)
            assert f.key().split(" ", 2)[2] == r.file_key.split(" ", 2)[2]
            assert f.path == os.path.join(str(archive), r.path)


def test_odd_names_root_files_and_several_roots(archive, tmp_path):
    # A folder name with markup and non-ASCII letters, a root file, and a second root.
    odd = tmp_path / "Prüfung & <1>" / "Öl"
    shutil.copytree(archive / "2026-11-02", odd)
    one = archive / "2026-11-03" / "run_0002.dat"
    cat = vekorv.catalog([tmp_path, one])
    assert set(cat.root) == {str(tmp_path), str(one)}
    files = cat[cat.root == str(one)]
    assert set(files.path) == {"run_0002.dat"} and files.error.isna().all()
    assert set(cat[cat.root == str(tmp_path)].path) == {
        os.path.join("Prüfung & <1>", "Öl", n) for n in os.listdir(odd) if n.endswith(".dat")}
    with vekorv.open([tmp_path, one]) as tree:
        for r in cat.itertuples():
            ch = tree.resolve(r.key)
            assert ch.key().split(" ", 2)[2] == r.key.split(" ", 2)[2]
            assert ch.measurement.path == (str(one) if r.root == str(one)
                                           else os.path.join(r.root, r.path))
            assert ch.values().size == r.length


def test_an_empty_folder_and_a_missing_root(tmp_path):
    cat = vekorv.catalog([tmp_path])
    assert len(cat) == 0 and list(cat.columns) == list(vekorv._catalog.COLUMNS)
    with pytest.raises(FileNotFoundError) as e:
        vekorv.catalog([tmp_path / "gone"])
    assert str(e.value) == "%s: no such file or directory" % (tmp_path / "gone")


def test_a_novalue_of_our_own_still_leaves_absent_extremes_out(archive):
    cat = vekorv.catalog([archive / "2026-11-02"], novalue=-1.0)
    oil = cat[cat.channel == "Oil temperature"]
    assert oil.minimum.notna().all()
    assert cat[cat.channel == "Time"].minimum.isna().all()


def test_the_catalogue_leaves_nothing_in_the_host(archive, clean_host):
    cat = vekorv.catalog([archive, archive / "2026-11-01" / "broken.dat"])
    assert cat.error.notna().sum() == 3
    del cat


def test_the_readers_cause_follows_the_error_when_the_driver_tells_it(archive, cat):
    with vekorv.open([archive]) as tree:
        causes = {r.path: vekorv._catalog.read_cause(tree, r.file_key)
                  for r in cat[cat.error.notna()].itertuples()}
        # A measurement that reads has no cause.
        assert vekorv._catalog.read_cause(tree, cat.file_key.iloc[-1]) == ""
    if not any(causes.values()):
        pytest.skip("this driver does not tell the reader's cause")
    broken, nodata = (cat[cat.path == p].error.item() for p in BROKEN)
    assert broken.endswith(": " + causes[BROKEN[0]]) and "FLOAT" in causes[BROKEN[0]]
    assert nodata.endswith(": " + causes[BROKEN[1]]) and "nodata.bin" in causes[BROKEN[1]]

