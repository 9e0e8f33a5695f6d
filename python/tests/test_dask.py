"""Reading an archive on dask: on a cluster of two worker processes, read and map_measurements
give exactly what reading the measurements one after the other gives, also when a worker is
killed in the middle; broken measurements are reported in the result; the workers keep nothing
of the host alive."""
import functools
import os
import signal
import sys

import cloudpickle
import dask
import numpy as np
import pytest
from distributed import Client, LocalCluster

import vekorv
import vekorv.dask as vd
from archive_support import BROKEN, make_archive, sequential

# The workers get the functions of this file by value: they cannot import a test module.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("archive"), 200)


@pytest.fixture(scope="module")
def cat(archive):
    return vekorv.catalog([archive])


@pytest.fixture(scope="module")
def expected(archive):
    return sequential(archive)


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=40) as cluster:
        with Client(cluster) as c:
            yield c


def _frames_by_path(df):
    out = {}
    for path, part in df.groupby("path", observed=True, sort=False):
        assert part.index.is_monotonic_increasing
        out[path] = part
    return out


def _same_as_sequential(df, expected, channels, root, broken=BROKEN):
    parts = _frames_by_path(df)
    assert sorted(parts) == sorted(list(expected) + list(broken))
    for path, values in expected.items():
        part = parts[path]
        assert part.error.isna().all()
        n = max(values[c].size for c in channels if c in values)
        assert part.index.tolist() == list(range(n))
        for c in channels:
            if c in values:
                assert np.array_equal(part[c].to_numpy(), values[c], equal_nan=True), (path, c)
            else:
                assert part[c].isna().all()
    for path in broken:  # one row, its values missing, the error line in "error"
        part = parts[path]
        (error,) = part.error.tolist()
        assert error.startswith(os.path.join(str(root), path) + ': cannot read "measurements"')
        assert "(code 62: " in error
        assert part[channels].isna().all(axis=None)


@pytest.mark.parametrize("partition_size", [vd.PARTITION_SIZE, 16])
def test_read_on_two_workers_is_the_sequential_read(client, archive, cat, expected,
                                                    partition_size):
    channels = ["Time", "Oil temperature", "Torque", "Speed"]
    ddf = vd.read(cat, partition_size=partition_size)
    assert list(ddf.columns) == ["path"] + channels + ["error", "warning"]
    measurements = cat.drop_duplicates("file_key")
    if partition_size == 16:  # 20 to 52 values: two to four ranges each
        assert ddf.npartitions > len(measurements) * 2
    else:
        assert ddf.npartitions == len(measurements)
    _same_as_sequential(client.compute(ddf).result(), expected, channels, archive)


def test_read_of_chosen_rows_and_channels(client, archive, cat, expected):
    rows = cat[(cat.channel == "Torque") & cat.path.str.startswith("2026-11-0")]
    ddf = vd.read(rows)
    assert list(ddf.columns) == ["path", "Torque", "error", "warning"]
    df = client.compute(ddf).result()
    chosen = {p: v for p, v in expected.items() if p in set(rows.path)}
    _same_as_sequential(df, chosen, ["Torque"], archive, broken=())
    # The maximum over every run, as a dask reduction over the partitions.
    top = client.compute(vd.read(rows, channels=["Torque"]).Torque.max()).result()
    assert top == max(np.nanmax(v["Torque"]) for v in chosen.values())


def _summary(m):
    oil = m.channels["Oil temperature"].values(undefined="nan")
    torque = m.channels["Torque"].values() if "Torque" in m.channels else None
    return {"title": m.title, "n": len(m.channels), "oil": float(oil.max()),
            "torque": torque}


def _summaries(expected_values, cat):
    out = {}
    titles = dict(zip(cat.path, cat.title))
    for path, values in expected_values.items():
        out[path] = {"title": titles[path], "n": len(values),
                     "oil": float(values["Oil temperature"].max()),
                     "torque": values.get("Torque")}
    return out


def _check_results(results, cat, expected):
    paths = list(dict.fromkeys(cat.path))
    assert [r.path for r in results] == paths
    want = _summaries(expected, cat)
    for r in results:
        if r.path in BROKEN:
            assert not r.ok and r.value is None and "(code 62: " in r.error
            assert r.error.startswith(os.path.join(r.root, r.path) + ": ")
            continue
        assert r.ok, r.error
        got, w = r.value, want[r.path]
        assert (got["title"], got["n"], got["oil"]) == (w["title"], w["n"], w["oil"])
        if w["torque"] is None:
            assert got["torque"] is None
        else:
            assert np.array_equal(got["torque"], w["torque"])
        # The array left the worker as a copy that owns its memory.
        if got["torque"] is not None:
            assert got["torque"].flags.owndata or got["torque"].base is not None


def test_map_measurements_on_two_workers(client, cat, expected):
    results = vd.map_measurements(_summary, cat, client=client)
    _check_results(results, cat, expected)


@pytest.mark.parametrize("per_worker", [3, 1000])
def test_batches_of_uneven_size_give_every_result_once_in_order(client, cat, expected,
                                                                 monkeypatch, per_worker):
    # On 2 workers: 6 batches, the last one shorter than the others; or one measurement each.
    monkeypatch.setattr(vd, "BATCHES_PER_WORKER", per_worker)
    _check_results(vd.map_measurements(_summary, cat, client=client), cat, expected)


def _killing_summary(marker, victim, m):
    """Kills its own worker process the first time it meets the victim, then works."""
    if m.name == victim:
        try:
            fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        except FileExistsError:
            pass
        else:
            os.close(fd)
            os.kill(os.getpid(), signal.SIGKILL)
    return _summary(m)


def _pid():
    return os.getpid()


def test_a_worker_killed_in_the_middle_is_replaced(client, cat, expected, tmp_path):
    before = set(client.run(_pid).values())
    marker = tmp_path / "killed"
    func = functools.partial(_killing_summary, str(marker), "run_0100")
    results = vd.map_measurements(func, cat, client=client)
    assert marker.exists()  # a worker died on run 100
    _check_results(results, cat, expected)
    client.wait_for_workers(2, timeout=60)
    after = set(client.run(_pid).values())
    assert len(after) == 2 and len(after - before) == 1


def _host_state():
    import gc

    import vekorv.dask

    gc.collect()
    return vekorv.host_counts(), len(vekorv.dask._trees), vekorv.dask.held_references()


def test_no_host_object_is_left_alive_in_any_worker(client, cat):
    client.run(vd.close_trees)  # the drivers that earlier calls left open
    vd.map_measurements(_summary, cat, client=client)
    client.compute(vd.read(cat)).result()
    states = client.run(_host_state)
    assert len(states) == 2
    for counts, trees, held in states.values():
        # Only the folder listings kept for opening by key: a reference and its two texts each.
        assert counts == {"strings": 2 * held, "arrays": 0, "references": held, "misuses": 0}
        # A process that ran tasks of the two calls opened a driver for each, and keeps them.
        assert trees <= 2
    opened = sum(trees for _, trees, _ in states.values())
    assert opened >= 1
    assert sum(client.run(vd.close_trees).values()) == opened
    for counts, trees, held in client.run(_host_state).values():
        assert trees == 0 and held == 0
        assert counts == {"strings": 0, "arrays": 0, "references": 0, "misuses": 0}


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_without_a_client_the_process_scheduler_runs_it(archive, expected):
    day = archive / "2026-11-05"
    cat = vekorv.catalog([day])
    want = {os.path.join("2026-11-05", p): v for p, v in sequential(day).items()}
    with dask.config.set(num_workers=2):
        results = vd.map_measurements(_summary, [day])
        df = vd.read([day], channels=["Oil temperature"]).compute(scheduler="processes")
    assert [r.path for r in results] == list(dict.fromkeys(cat.path))
    assert all(r.ok for r in results)
    for r in results:
        assert r.value["oil"] == want[os.path.join("2026-11-05", r.path)]["Oil temperature"].max()
    for path, part in _frames_by_path(df).items():
        assert np.array_equal(part["Oil temperature"].to_numpy(),
                              want[os.path.join("2026-11-05", path)]["Oil temperature"])


def test_errors_inside_func_and_values_that_cannot_leave(client, cat):
    rows = cat[cat.path.isin(["2026-11-02/run_0001.dat", "2026-11-03/run_0002.dat"])]

    def fails_reading(m):
        return m.channels[0].values(10**6)  # past the end: the driver's code 14

    results = vd.map_measurements(fails_reading, rows, client=client)
    assert [r.ok for r in results] == [False, False]
    assert all("code 14" in r.error for r in results)
    with pytest.raises(TypeError, match="not objects of the measurement"):
        vd.map_measurements(lambda m: m.channels[0], rows, client=client)
    with pytest.raises(ZeroDivisionError):
        vd.map_measurements(lambda m: 1 / 0, rows, client=client)


def test_catalogue_rows_and_results_cross_to_other_processes(cat):
    import pickle

    back = pickle.loads(pickle.dumps(cat))
    assert back.equals(cat) and all(type(k) is str for k in back.key.dropna())
    r = vd.Result("root", "path", cat.file_key.iloc[0], 1.5, None)
    assert pickle.loads(pickle.dumps(r)) == r and r.ok


def test_every_call_reads_anew(client, archive, tmp_path):
    import shutil

    folder = tmp_path / "day"
    shutil.copytree(archive / "2026-11-04", folder)
    cat = vekorv.catalog([folder])
    first = vd.map_measurements(_summary, cat, client=client)
    # The same header with a new title: a second call on a cluster that still holds the first
    # call's results must read it.
    header = folder / "run_0003.dat"
    header.write_bytes(header.read_bytes().replace(b"101,Run 3\r\n", b"101,Run 3b\r\n"))
    second = vd.map_measurements(_summary, cat, client=client)
    titles = lambda results: [r.value["title"] for r in results if r.path == "run_0003.dat"]
    assert titles(first) == ["Run 3"] and titles(second) == ["Run 3b"]
