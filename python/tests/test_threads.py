"""Trees used from several threads and closed under them, and trees whose headers change under
a refresh."""
import gc
import os
import shutil
import threading
import time

import numpy as np
import pytest

import vekorv


def _reader(m, started, errors):
    """Reads values, keys and attributes of a measurement until the tree is closed."""
    names = ["real64", "int16", "implicit", "novalue", "scaled"]
    started.wait()
    try:
        for k in range(1_000_000):
            ch = m.channels[names[k % len(names)]]
            ch.values(k % 30, 7)
            ch.key()
            ch.unit
            if k % 5 == 0:
                m.comments
                m.file.key()
        errors.append(AssertionError("the reader never saw the tree closed"))
    except BaseException as e:  # the test looks at what it was
        errors.append(e)


def test_closing_a_tree_under_other_threads_reads(fixtures, clean_host):
    path = fixtures / "types" / "types.dat"
    for round_ in range(40):
        tree = vekorv.open([fixtures / "types"])
        m = tree.measurement(path)
        started, errors = threading.Barrier(5), []
        threads = [threading.Thread(target=_reader, args=(m, started, errors))
                   for _ in range(4)]
        for t in threads:
            t.start()
        started.wait()
        # Close at a different moment of the readers' calls each round.
        time.sleep(0.0004 * (round_ % 8))
        tree.close()
        for t in threads:
            t.join(60)
        assert not any(t.is_alive() for t in threads)
        # Every reader stopped at a clean error of the closed tree, nothing else.
        assert len(errors) == 4
        for e in errors:
            assert isinstance(e, vekorv.ClosedError), repr(e)
            assert str(e).endswith("the tree is closed")
        del m, tree, errors, threads
    gc.collect()


def _copy(fixtures, folder, name):
    shutil.copy(fixtures / "refresh" / name, folder / "r.dat")


@pytest.fixture
def refreshed(fixtures, tmp_path):
    for name in os.listdir(fixtures / "refresh"):
        shutil.copy(fixtures / "refresh" / name, tmp_path)
    _copy(fixtures, tmp_path, "before.dat")
    with vekorv.open([tmp_path], file_wildcards="r.dat") as tree:
        yield tree, tmp_path


def test_a_refresh_that_shrinks_a_header(refreshed, fixtures):
    tree, folder = refreshed
    m = tree.measurement(folder / "r.dat")
    t, a, b = list(m.channels)
    # Every fact of them is read before the refresh, so that each is kept.
    for ch in (t, a, b):
        ch.values(), ch.implicit, ch.length, ch.name, ch.unit
    assert (m.title, t.implicit, t.unit) == ("Before", True, "s")
    _copy(fixtures, folder, "after.dat")
    tree.refresh()
    # The first channel is now the stored one of the new header.
    assert (t.name, t.implicit, t.length, t.unit, t.datatype) == ("c", False, 4, "V", "REAL64")
    assert t.values().tolist() == [0.0, 0.5, 1.0, 1.5]
    assert m.title == "After" and m.channels.names() == ["c"]
    # The others no longer exist, and say so.
    for ch, name in ((a, "a"), (b, "b")):
        with pytest.raises(vekorv.VekorvError) as e:
            ch.values()
        assert str(e.value) == ("%s:%s: the channel no longer exists (the measurement has 1 "
                                "channels)" % (folder / "r.dat", name))
        with pytest.raises(vekorv.VekorvError):
            ch.length
    # A refresh back brings them back.
    _copy(fixtures, folder, "before.dat")
    tree.refresh()
    assert b.values().tolist() == (np.arange(10) * 0.5).tolist()
    assert t.implicit and t.values().tolist() == list(range(10))
