"""Reading an archive whose files changed after the catalogue was made: read and
map_measurements say so in the result (or fail those measurements, as asked), and a short data
file's warning reaches the result, not only the worker."""
import os
import re
import shutil
import sys

import cloudpickle
import numpy as np
import pytest

import vekorv
import vekorv.dask as vd
from archive_support import BROKEN, make_archive

cloudpickle.register_pickle_by_value(sys.modules[__name__])

# run_0001: an implicit "Time" and "Oil temperature" (REAL32, its own file), 27 values each.
RUN = os.path.join("2026-11-02", "run_0001.dat")
OIL = os.path.join("2026-11-02", "run_0001_oil.r32")
LENGTH = 27


@pytest.fixture(scope="module")
def original(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("archive"), 3)


def _grow(root):
    _set_length(root, 40)
    with open(os.path.join(root, OIL), "ab") as f:
        f.write(np.full(13, 99.0, dtype="<f4").tobytes())


def _shrink(root):
    _set_length(root, 10)


def _lose_channel(root):
    _edit(root, lambda t: t.replace(b"Oil temperature", b"Oil temp"))


def _short_data(root):
    path = os.path.join(root, OIL)
    with open(path, "r+b") as f:
        f.truncate(10 * 4)


def _edit(root, change):
    path = os.path.join(root, RUN)
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(change(text))
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))


def _set_length(root, n):
    _edit(root, lambda t: re.sub(rb"\n220,%d" % LENGTH, b"\n220,%d" % n, t))


# change, the length "Oil temperature" reads now (None: gone), what the warning says
CASES = [
    (_grow, 40, "Oil temperature has 40 values, the catalogue 27"),
    (_shrink, 10, "Oil temperature has 10 values, the catalogue 27"),
    (_lose_channel, None, "the channel Oil temperature is no longer there"),
    (_short_data, 10, "shorter|holds"),
]


@pytest.fixture(params=CASES, ids=lambda c: c[0].__name__.strip("_"))
def changed(request, original, tmp_path):
    change, length, said = request.param
    root = shutil.copytree(original, tmp_path / "archive", copy_function=shutil.copy2)
    if change is _short_data:  # short when the catalogue is made: nothing changed since
        change(str(root))
    cat = vekorv.catalog([root])
    if change is not _short_data:
        change(str(root))
    return root, cat, change, length, said


def _oil(m):
    return len(m.channels["Oil temperature"].values()) if "Oil temperature" in m.channels \
        else None


def test_map_measurements_says_what_changed(changed):
    root, cat, change, length, said = changed
    results = {r.path: r for r in vd.map_measurements(_oil, cat)}
    r = results[RUN]
    assert r.error is None and r.value == length
    assert len(r.warnings) == 1 and re.search(said, r.warnings[0]), r.warnings
    assert all(not x.warnings for p, x in results.items() if p != RUN), results
    if change is not _short_data:  # a short data file alone is no change: nothing to fail on
        strict = {x.path: x for x in vd.map_measurements(_oil, cat, on_change="error")}[RUN]
        assert strict.value is None and re.search(said, strict.error)


def test_read_says_what_changed(changed):
    root, cat, change, length, said = changed
    df = vd.read(cat, channels=["Time", "Oil temperature"]).compute(scheduler="sync")
    part = df[df.path == RUN]
    assert part.error.isna().all()
    assert part.warning.notna().all() and re.search(said, part.warning.iloc[0])
    assert part["Oil temperature"].notna().sum() == (length or 0)
    others = df[df.path != RUN]
    assert others.warning.isna().all() and len(others)
    if change is not _short_data:
        strict = vd.read(cat, on_change="error").compute(scheduler="sync")
        bad = strict[strict.path == RUN]
        assert len(bad) == 1 and re.search(said, bad.error.iloc[0])
        fine = strict[~strict.path.isin([RUN, *BROKEN])]
        assert len(fine) and fine.error.isna().all()


def test_on_change_takes_warn_or_error(original):
    cat = vekorv.catalog([original])
    with pytest.raises(ValueError, match="on_change"):
        vd.read(cat, on_change="ignore")
