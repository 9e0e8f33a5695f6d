"""The archive index: it holds what the catalogue gives row for row, an update reads again
exactly the measurements whose files changed, a reader never sees half an update, a killed
update leaves the index before it, and the queries choose what pandas would."""
import os
import pickle
import re
import shutil
import signal
import subprocess
import sys
import warnings

import pandas as pd
import pytest

import vekorv
from archive_support import make_archive
from vekorv import _index

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def original(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("archive"), 30)


@pytest.fixture
def archive(original, tmp_path):
    """A copy of the archive that a test may change."""
    return shutil.copytree(original, tmp_path / "archive", copy_function=shutil.copy2)


def _comparable(df):
    """The rows without the update's time, keys without the instance id the process gave."""
    df = df.drop(columns=["updated"], errors="ignore").reset_index(drop=True)
    for c in ("key", "file_key"):
        df[c] = [None if k is None else re.sub(r"^(\S+) -?\d+ ", r"\1 ", k) for k in df[c]]
    return df


def _catalog(roots, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vekorv.VekorvWarning)
        return vekorv.catalog(roots, **kw)


def test_the_index_holds_the_catalogue_row_for_row(archive, tmp_path):
    db = tmp_path / "a.db"
    fresh = _catalog([archive])
    indexed = _catalog([archive], index=db)
    pd.testing.assert_frame_equal(_comparable(indexed), _comparable(fresh))
    assert indexed["updated"].notna().all()
    # A query without filters reads the same rows back, without the files.
    pd.testing.assert_frame_equal(_comparable(vekorv.query(db)), _comparable(fresh))
    # The keys it holds open the channels.
    row = indexed[indexed.channel == "Oil temperature"].iloc[0]
    with vekorv.open([archive]) as tree:
        assert tree.resolve(row.key).length == row.length


def _header(archive, n):
    day = "2026-11-%02d" % (n % 28 + 1)
    return archive / day / ("run_%04d.dat" % n)


# An update reads through a new driver after every batch of headers (a driver keeps what it
# opened): small batches walk the same folders and give the same rows.
@pytest.mark.parametrize("batch", [3, _index.BATCH])
def test_an_update_reads_exactly_what_changed(archive, tmp_path, batch):
    db = tmp_path / "a.db"
    first = vekorv.update_index(db, [archive], batch=batch)
    assert (first.read, first.kept, first.dropped) == (32, 0, 0)
    pd.testing.assert_frame_equal(_comparable(first.catalog), _comparable(_catalog([archive])))
    again = vekorv.update_index(db, [archive], batch=batch)
    assert (again.read, again.kept, again.added, again.dropped) == (0, 32, 0, 0)

    touched = _header(archive, 3)
    st = os.stat(touched)
    os.utime(touched, ns=(st.st_atime_ns, st.st_mtime_ns + 5_000_000_000))
    data = _header(archive, 4).with_name("run_0004_oil.r32")  # a data file alone changes
    with open(data, "r+b") as f:
        f.write(f.read(4))
    os.utime(data, ns=(st.st_atime_ns, st.st_mtime_ns + 7_000_000_000))
    shutil.copy2(_header(archive, 1), _header(archive, 1).with_name("copy.dat"))
    os.remove(_header(archive, 2))
    broken = _header(archive, 5)
    broken.write_bytes(broken.read_bytes().replace(b"\n214,", b"\n214,NOTYPE\n_,"))

    up = vekorv.update_index(db, [archive], batch=batch)
    assert (up.read, up.added, up.dropped, up.kept) == (4, 1, 1, 28)
    fresh = _catalog([archive])
    pd.testing.assert_frame_equal(_comparable(up.catalog), _comparable(fresh))
    rows = up.catalog.set_index("path")
    assert rows.loc[os.path.relpath(broken, archive), "error"] is not None
    # The rows read again carry the time of this update, the rest that of the first one.
    updated = up.catalog.groupby("path")["updated"].first()
    assert updated[os.path.relpath(touched, archive)] > updated[
        os.path.relpath(_header(archive, 6), archive)]


def test_a_missing_data_file_that_appears_mends_its_measurement(archive, tmp_path):
    db = tmp_path / "a.db"
    data = _header(archive, 1).with_name("run_0001_oil.r32")
    kept = data.read_bytes()
    os.remove(data)
    before = vekorv.update_index(db, [archive]).catalog
    assert before.set_index("path").loc[os.path.relpath(_header(archive, 1), archive),
                                       "error"] is not None
    data.write_bytes(kept)
    folder = data.parent
    os.utime(folder, ns=(os.stat(folder).st_atime_ns, os.stat(folder).st_mtime_ns + 10**9))
    up = vekorv.update_index(db, [archive])
    assert up.read == 1
    pd.testing.assert_frame_equal(_comparable(up.catalog), _comparable(_catalog([archive])))


def _retitle(archive):
    """Changes the titles of runs 6 to 11."""
    for n in range(6, 12):
        p = _header(archive, n)
        p.write_bytes(p.read_bytes().replace(b"Run ", b"Changed run "))


def test_a_reader_during_an_update_sees_the_index_before_it(archive, tmp_path):
    db = tmp_path / "a.db"
    vekorv.update_index(db, [archive])
    before = _comparable(vekorv.query(db))
    _retitle(archive)
    seen = []

    def progress(path):
        # Inside the update's transaction: another connection reads the index as it was.
        seen.append(_comparable(vekorv.query(db)))

    up = vekorv.update_index(db, [archive], progress=progress)
    assert up.read == 6 and len(seen) == 6
    for s in seen:
        pd.testing.assert_frame_equal(s, before)
    after = vekorv.query(db, title="Changed run")
    assert sorted(set(after.path)) == sorted(os.path.relpath(_header(archive, n), archive)
                                             for n in range(6, 12))


def test_a_killed_update_leaves_the_index_before_it(archive, tmp_path):
    db = tmp_path / "a.db"
    vekorv.update_index(db, [archive])
    before = _comparable(vekorv.query(db))
    _retitle(archive)
    script = ("import os, signal, sys, vekorv\n"
              "def progress(path):\n"
              "    progress.n = getattr(progress, 'n', 0) + 1\n"
              "    if progress.n == 3:\n"
              "        os.kill(os.getpid(), signal.SIGKILL)\n"
              "vekorv.update_index(sys.argv[1], [sys.argv[2]], progress=progress)\n")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))
    done = subprocess.run([sys.executable, "-c", script, str(db), str(archive)], env=env)
    assert done.returncode == -signal.SIGKILL
    pd.testing.assert_frame_equal(_comparable(vekorv.query(db)), before)
    up = vekorv.update_index(db, [archive])
    assert up.read == 6
    pd.testing.assert_frame_equal(_comparable(up.catalog), _comparable(_catalog([archive])))


@pytest.fixture(scope="module")
def indexed(original, tmp_path_factory):
    db = tmp_path_factory.mktemp("index") / "a.db"
    return db, _catalog([original], index=db)


@pytest.mark.parametrize("filters", [
    {},
    {"channel": "Torque"},
    {"channel": ["Torque", "Speed"]},
    {"unit": "Nm"},
    {"unit": "\u00b0C", "channel": "Oil temperature"},
    {"date_from": "2026-11-10"},
    {"date_to": "2026-11-10 12:00"},
    {"date_from": "2026-11-05", "date_to": "2026-11-09", "channel": "Time"},
    {"title": "Run 1"},
    {"title": "run 1"},  # as written: no row
    {"channel": "Nothing"},
])
def test_queries_choose_what_pandas_would(indexed, filters):
    db, cat = indexed
    keep = pd.Series(True, index=cat.index)
    for name, value in filters.items():
        if name in ("channel", "unit"):
            keep &= cat[name].isin([value] if isinstance(value, str) else value)
        elif name == "date_from":
            keep &= cat.date >= pd.Timestamp(value)
        elif name == "date_to":
            keep &= cat.date < pd.Timestamp(value)
        elif name == "title":
            keep &= cat.title.str.contains(value, regex=False).fillna(False).astype(bool)
    expected = _comparable(cat[keep])
    got = _comparable(vekorv.query(db, **filters))
    pd.testing.assert_frame_equal(got, expected)
    assert len(got) or filters.get("title") == "run 1" or filters.get("channel") == "Nothing"


def test_a_query_feeds_map_measurements(indexed):
    import vekorv.dask as vd

    db, cat = indexed
    rows = vekorv.query(db, channel="Speed", date_from="2026-11-20")
    results = vd.map_measurements(lambda m: m.channels["Speed"].length, rows)
    assert [r.path for r in results] == list(dict.fromkeys(rows.path))
    assert [r.value for r in results] == rows.length.tolist()
    assert all(r.error is None and r.warnings == () for r in results)


def test_an_index_of_another_kind_is_refused(tmp_path):
    other = tmp_path / "other.db"
    import sqlite3

    sqlite3.connect(other).execute("CREATE TABLE t (x)").connection.commit()
    with pytest.raises(ValueError, match="not an index|schema"):
        vekorv.query(other)
    with pytest.raises(FileNotFoundError):
        vekorv.query(tmp_path / "none.db")
    assert _index.schema().startswith("--")
    # An update writes into neither another program's database nor a file that is no database.
    text = tmp_path / "notes.db"
    text.write_bytes(b"x")
    before = other.read_bytes()
    for path, cause in ((other, "other tables"), (text, "not a database")):
        with pytest.raises(ValueError, match="not an index of vekorv .*" + cause):
            vekorv.update_index(path, [tmp_path])
    assert other.read_bytes() == before and text.read_bytes() == b"x"


def test_headers_without_a_date_format_are_dated_in_the_common_form(archive, tmp_path):
    # run_0007 loses its date format, run_0008 also its date's common form.
    common, other = _header(archive, 7), _header(archive, 8)
    common.write_bytes(re.sub(rb"\n110,[^\r\n]*", b"", common.read_bytes()))
    other.write_bytes(re.sub(rb"\n110,[^\r\n]*", b"",
                             other.read_bytes().replace(b"\n104,9.11.2026", b"\n104,Nov 9")))
    with pytest.warns(vekorv.VekorvWarning, match="2 of|1 of 30 measurements have no date") as w:
        cat = vekorv.catalog([archive], index=tmp_path / "a.db")
    assert len([x for x in w if issubclass(x.category, vekorv.VekorvWarning)]) == 1
    by_path = cat.drop_duplicates("path").set_index("path")
    c = by_path.loc[os.path.relpath(common, archive)]
    assert (c.date, c.date_text, c.date_source) == (
        pd.Timestamp("2026-11-08 13:07:31"), "8.11.2026 13:07:31", "common form")
    o = by_path.loc[os.path.relpath(other, archive)]
    assert pd.isna(o.date) and o.date_text == "Nov 9 14:08:44" and o.date_source == "none"
    f = by_path.loc[os.path.relpath(_header(archive, 6), archive)]
    assert f.date_source == "format" and f.date_text is None
    # A date filter finds the measurement dated from its texts.
    found = vekorv.query(tmp_path / "a.db", date_from="2026-11-08", date_to="2026-11-08 14:00")
    assert set(found.path) == {os.path.relpath(common, archive)}


# Each measurement of the fixture holds its header and two data files open in the driver that
# read it: 300 of them need far more files than a process limited to 256 may open.
_LIMITED = r"""
import os, pickle, resource, sys
resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
import vekorv
from vekorv import _index
root, db = sys.argv[1:3]
cat = vekorv.catalog([root])
first = _index.update(db, [root])
os.utime(os.path.join(root, "2026-11-02", "run_0001.dat"), ns=(1, 1))
again = _index.update(db, [root])
sys.stdout.buffer.write(pickle.dumps((cat, first.catalog, first.read, again.catalog,
                                      again.read, vekorv.catalog([root]))))
"""


def test_archives_beyond_the_open_file_limit_lose_no_row(tmp_path):
    root = make_archive(tmp_path / "many", 300)
    expected = _catalog([root])
    assert (expected.error.notna().sum(), len(expected.drop_duplicates("path"))) == (2, 302)
    done = subprocess.run([sys.executable, "-c", _LIMITED, str(root), str(tmp_path / "a.db")],
                          check=True, capture_output=True)
    cat, indexed, read, updated, reread, touched = pickle.loads(done.stdout)
    # The walk went on in new drivers, whose instance ids differ: the keys still find the
    # channels.
    assert _comparable(cat).equals(_comparable(expected))
    assert _comparable(indexed).equals(_comparable(expected))
    assert _comparable(updated).equals(_comparable(touched))
    assert (read, reread) == (302, 1)
    with vekorv.open([root]) as tree:
        for row in cat[cat.error.isna()].iloc[::97].itertuples():
            assert tree.resolve(row.key).length == row.length


_LIMITED_MAP = r"""
import pickle, resource, sys
resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
import dask
import vekorv, vekorv.dask
cat = vekorv.catalog([sys.argv[1]])
with dask.config.set(num_workers=1):
    done = vekorv.dask.map_measurements(lambda m: len(m.channels), cat)
sys.stdout.buffer.write(pickle.dumps([(r.path, r.value, r.error) for r in done]))
"""


def test_a_worker_opening_more_measurements_than_it_may_hold_files_loses_none(tmp_path):
    root = make_archive(tmp_path / "many", 300)
    cat = _catalog([root])
    want = [(p, len(rows), None if rows.error.isna().all() else rows.error.iloc[0])
            for p, rows in cat.groupby("path", sort=False)]
    done = subprocess.run([sys.executable, "-c", _LIMITED_MAP, str(root)], check=True,
                          capture_output=True)
    got = pickle.loads(done.stdout)
    assert [(p, v) for p, v, e in got if e is None] == [(p, n) for p, n, e in want if e is None]
    assert len(got) == len(want) and sum(e is not None for _, _, e in got) == 2
