"""The xarray engine "vekorv": the dataset of xr.open_dataset(PATH, engine="vekorv") is the one
Measurement.to_xarray() gives and the one the netCDF export reads back as; no value is read
through the driver until one is wanted, and then only the range wanted; open_mfdataset joins the
measurements of a folder."""
import os
import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import vekorv
import vekorv._native

SAMPLES = ("engine_run.dat", "block_run.dat", "german_dos.dat", "german_utf16.dat")


@pytest.fixture
def requests(monkeypatch):
    """The requests for channel values the package makes of the driver: (start, count) each,
    start 1 first (the relation "values" of a local column, which gives the sequence, is no
    value request)."""
    seen = []
    real = vekorv._native.Driver.get_values

    def counting(self, ref, attribute, start=1, count=1, *args, **kwargs):
        got = real(self, ref, attribute, start, count, *args, **kwargs)
        if attribute == "values" and ref.entity == "double_sequence":
            seen.append((start, count))
        return got

    monkeypatch.setattr(vekorv._native.Driver, "get_values", counting)
    return seen


def test_the_engine_is_registered():
    assert "vekorv" in xr.backends.list_engines()


@pytest.mark.parametrize("name", SAMPLES)
def test_engine_dataset_is_to_xarray_and_the_export_read_back(samples, tmp_path, name):
    path = os.path.join(samples, name)
    with vekorv.open([samples]) as tree:
        mine = tree.measurement(path).to_xarray().load()
        tree.to_netcdf(tmp_path / "all.nc")
    with xr.open_dataset(path, engine="vekorv") as ds:
        assert ds.identical(mine)
        ds.load()
        assert ds.identical(mine)
    with xr.open_dataset(tmp_path / "all.nc", group=name, engine="netcdf4") as back:
        assert back.identical(mine)
    tool = os.environ.get("VEKORV")
    if tool:  # and as the tool writes it
        out = tmp_path / "tool.nc"
        subprocess.run([tool, "export", path, "-o", str(out)], check=True, capture_output=True)
        with xr.open_dataset(out, engine="netcdf4") as back:
            assert back.identical(mine)


def test_no_value_is_read_until_one_is_wanted(samples, requests):
    path = os.path.join(samples, "engine_run.dat")
    with xr.open_dataset(path, engine="vekorv") as ds:
        # the layout, the attributes, a selection: nothing read
        assert dict(ds.sizes) == {"Time": 200}
        assert ds["Torque"].attrs["units"] == "N m" and ds["Torque"].attrs["units_text"] == "Nm"
        part = ds["Torque"].isel(Time=slice(10, 20))
        mean = ds["Speed"].mean  # noqa: F841 (a method, not a computation)
        assert requests == []
        # an index reads that range alone, once
        assert part.values.shape == (10,)
        assert requests == [(11, 10)]
        np.testing.assert_array_equal(part.values, ds["Torque"].values[10:20])
        assert requests[1:] == [(1, 200)]
        ds["Torque"].values  # kept once loaded
        assert len(requests) == 2
        # the implicit time is generated, not read: the header's date plus its seconds
        late = ds["Time"].values[-1] - np.datetime64("2026-12-22T09:30:01.990")
        assert abs(late) <= np.timedelta64(1, "us")
        assert len(requests) == 2


def test_to_xarray_reads_nothing_until_computed(samples, requests):
    with vekorv.open([samples]) as tree:
        ds = tree.measurement(os.path.join(samples, "engine_run.dat")).to_xarray()
        assert requests == []
        speed = ds["Speed"][::50].values
        assert requests == [(1, 151)]  # one request over the span, every 50th value kept
        assert speed.shape == (4,)


def test_with_dask_values_are_read_chunk_by_chunk(samples, requests):
    pytest.importorskip("dask")
    path = os.path.join(samples, "engine_run.dat")
    with xr.open_dataset(path, engine="vekorv", chunks={"Time": 64}) as ds:
        torque = ds["Torque"]
        assert torque.chunks == ((64, 64, 64, 8),)
        assert requests == []
        total = float(torque.sum())
        assert sorted(requests) == [(1, 64), (65, 64), (129, 64), (193, 8)]
    with vekorv.open([path]) as tree:
        expected = np.nansum(tree.measurement(path).channels["Torque"].values())
    assert total == pytest.approx(expected)
    # chunks={} takes the engine's own chunk size: one chunk for a short channel
    with xr.open_dataset(path, engine="vekorv", chunks={}) as ds:
        assert ds["Torque"].chunks == ((200,),)


def _run(folder, samples, name, start):
    """engine_run.dat as NAME in folder, its time starting at start seconds."""
    for f in os.listdir(samples):
        if f.startswith("engine_run_"):
            shutil.copy(os.path.join(samples, f), folder / f)
    text = open(os.path.join(samples, "engine_run.dat"), "rb").read()
    text = text.replace(b"240,0\r\n241,0.01", b"240,%g\r\n241,0.01" % start, 1)
    assert b"240,%g\r\n" % start in text
    (folder / name).write_bytes(text)


def test_open_mfdataset_joins_the_measurements_of_a_folder(tmp_path, samples, requests):
    pytest.importorskip("dask")
    folder = tmp_path / "runs"
    folder.mkdir()
    _run(folder, samples, "b.dat", 2.0)  # written first, later in time
    _run(folder, samples, "a.dat", 0.0)
    with xr.open_mfdataset(str(folder / "*.dat"), engine="vekorv", parallel=False) as ds:
        assert dict(ds.sizes) == {"Time": 400}
        assert requests == []
        with vekorv.open([folder]) as tree:
            parts = [tree.measurement(folder / n).to_xarray() for n in ("a.dat", "b.dat")]
            joined = xr.concat(parts, dim="Time").load()
        loaded = ds.load()
        since = loaded["Time"].values - np.datetime64("2026-12-22T09:30:00")
        np.testing.assert_allclose(since / np.timedelta64(1, "s"), np.arange(400) * 0.01,
                                   atol=1e-6)
        for name in ("Speed", "Torque"):
            np.testing.assert_array_equal(loaded[name].values, joined[name].values)
            assert loaded[name].attrs == joined[name].attrs


def test_closing_the_dataset_closes_its_tree(samples):
    path = os.path.join(samples, "engine_run.dat")
    ds = xr.open_dataset(path, engine="vekorv", drop_variables=["Speed"])
    assert list(ds.data_vars) == ["Torque"]
    before = vekorv.host_counts()
    ds.close()
    after = vekorv.host_counts()
    assert after != before  # the tree's driver object and what it held are given back


def test_engine_failures_name_the_file(tmp_path):
    missing = tmp_path / "none.dat"
    with pytest.raises(FileNotFoundError):
        xr.open_dataset(missing, engine="vekorv")
    broken = tmp_path / "broken.dat"
    broken.write_bytes(b"not a header\n")
    with pytest.raises(vekorv.VekorvError, match="broken.dat"):
        xr.open_dataset(broken, engine="vekorv")


def test_to_netcdf_streams_each_channel_in_ranges(samples, tmp_path, requests, monkeypatch):
    from vekorv import _stream

    monkeypatch.setattr(_stream, "RANGE", 64)
    path = os.path.join(samples, "engine_run.dat")
    with vekorv.open([samples]) as tree:
        mine = tree.measurement(path).to_xarray().load()
        del requests[:]
        tree.to_netcdf(tmp_path / "all.nc")
    # every stored channel in ranges of at most 64 values: engine_run's two of 200 values in
    # 4 ranges each, read once
    assert requests and max(count for _, count in requests) <= 64
    engine = [r for r in requests if r[0] in (1, 65, 129, 193)]
    assert sorted(set(engine)) == [(1, 64), (65, 64), (129, 64), (193, 8)]
    with xr.open_dataset(tmp_path / "all.nc", group="engine_run.dat", engine="netcdf4") as back:
        assert back.identical(mine)
