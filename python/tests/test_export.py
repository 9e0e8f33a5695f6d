"""The export into netCDF-4 and MAT: `vekorv export` read back with xarray (engine netcdf4),
h5py, ncdump and scipy.io.loadmat, against the values the driver gives and against
Measurement.to_xarray(); a folder exported with a broken header among its measurements; and
Tree.to_netcdf."""
import os
import shutil
import subprocess

import h5py
import netCDF4
import numpy as np
import pytest
import scipy.io
import xarray as xr

import vekorv

try:  # xarray's second netCDF engine (Debian python3-h5netcdf)
    import h5netcdf  # noqa: F401
    ENGINES = ["netcdf4", "h5netcdf"]
except ImportError:
    ENGINES = ["netcdf4"]

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_BIN = os.path.join(HERE, "..", "..", "build", "native", "bin")
SINGLE = ["types/types.dat", "block/block.dat", "names/names.dat", "long/long.dat"]


def _program(env, name):
    return os.environ.get(env) or os.path.join(BUILD_BIN, name)


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    root = tmp_path_factory.mktemp("export")
    subprocess.run([_program("VEKORV_EXPORT_FIXTURES", "vekorv-export-fixtures"), str(root)],
                   check=True)
    return root


def run(*args):
    return subprocess.run([_program("VEKORV", "vekorv")] + [str(a) for a in args],
                          capture_output=True, text=True)


def export(src, out, *options):
    r = run("export", src, "-o", out, *options)
    assert r.returncode == 0, r.stderr
    return out


def driver_values(m):
    return {ch.name: ch.values(undefined=float("nan")) for ch in m.channels}


@pytest.mark.parametrize("header", SINGLE)
def test_netcdf_is_the_dataset_of_to_xarray(data, tmp_path, header):
    out = export(data / header, tmp_path / "m.nc")
    with vekorv.open([data / header]) as tree, \
            xr.open_dataset(out, engine="netcdf4") as ds, \
            xr.open_dataset(out, engine="netcdf4", decode_times=False) as plain:
        m = tree.measurement(data / header)
        mine = m.to_xarray()
        assert ds.equals(mine)
        assert ds.identical(mine)  # attributes too
        for engine in ENGINES[1:]:  # texts with umlauts read back as texts
            with xr.open_dataset(out, engine=engine) as other:
                assert other.identical(mine), engine
        # Every value as the driver gives it, NaN where undefined.
        by_name = {plain[v].attrs["channel_number"]: plain[v] for v in plain.variables}
        for ch in m.channels:
            np.testing.assert_array_equal(by_name[ch.number + 1].values,
                                          ch.values(undefined=float("nan")))


def test_netcdf_types_units_and_undefined_values(data, tmp_path):
    out = export(data / "types/types.dat", tmp_path / "types.nc")
    with xr.open_dataset(out, engine="netcdf4") as ds:
        assert list(ds.coords) == ["Zeit"] and ds.dims == {"Zeit": 5}
        # A dated measurement's time: the header's date plus the channel's seconds.
        assert ds["Zeit"].dtype == np.dtype("datetime64[ns]")
        np.testing.assert_array_equal(
            ds["Zeit"], np.datetime64("2026-12-22T09:30:15", "ns")
            + (np.array([0, 0.5, 1, 1.5, 2]) * 1e9).astype("timedelta64[ns]"))
        assert ds["Zeit"].encoding["units"] == "seconds since 2026-12-22 09:30:15"
        assert ds["Zeit"].attrs["units_text"] == "s"
        scaled = ds["Größe Wert"]
        assert scaled.dims == ("Zeit",)
        np.testing.assert_array_equal(scaled, [np.nan, 10, 60, np.nan, 0.5 * 32767 + 10])
        assert scaled.attrs["units"] == "µm"
        assert scaled.attrs["long_name"] == "Scaled with a NoValue"
        assert scaled.attrs["stored_type"] == "INT16"
        assert ds["Druck_Kanal 2"].attrs["units"] == "degC"
        assert ds["Druck_Kanal 2"].attrs["units_text"] == "°C"
        assert ds["2nd stage"].attrs["long_name"] == "2nd stage"
        np.testing.assert_array_equal(ds["word32"], [0, 1, 2147483648.0, 4294967294.0,
                                                     4294967295.0])
        np.testing.assert_array_equal(ds["real64"][-1], 5e-324)
        assert ds.attrs["title"] == "Prüfstand Größe"
        assert ds.attrs["author"] == "Fixture writer"
        assert ds.attrs["date"] == "2026-12-22 09:30:15"
        assert ds.attrs["comment"] == "First comment\nZweite Zeile: äöü"
        assert ds.attrs["Conventions"] == "CF-1.8"


def test_relative_time_keeps_the_plain_unit(data, tmp_path):
    out = export(data / "types/types.dat", tmp_path / "rel.nc", "--relative-time")
    with xr.open_dataset(out, engine="netcdf4") as ds:
        assert ds["Zeit"].dtype == np.float64 and ds["Zeit"].attrs["units"] == "s"
        np.testing.assert_array_equal(ds["Zeit"], [0, 0.5, 1, 1.5, 2])
        assert ds.attrs["date"] == "2026-12-22 09:30:15"


def test_netcdf_layout_of_block_and_names(data, tmp_path):
    with xr.open_dataset(export(data / "block/block.dat", tmp_path / "b.nc"),
                         engine="netcdf4") as ds:
        # The explicit time channel marked monotone is the coordinate; Extra has its own length.
        assert ds["Force"].dims == ("Time",) and ds["Extra"].dims == ("length_3",)
        np.testing.assert_array_equal(ds["Force"], [-3, -2, -1, 0, 1, 2, 3])
        np.testing.assert_array_equal(ds["Travel"], [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5])
        assert list(ds.coords) == ["Time"]
    with xr.open_dataset(export(data / "names/names.dat", tmp_path / "n.nc"),
                         engine="netcdf4") as ds:
        assert sorted(ds.coords) == ["Count", "Other count"]
        assert ds["Same"].dims == ("Count",) and ds["Same_4"].attrs["long_name"] == "Same"
        # A channel named like a dimension is renamed, so it is not read as its coordinate.
        assert ds["length_3_5"].dims == ("length_3",)
        assert ds["Nothing"].shape == (0,)


def test_h5py_and_ncdump_read_the_file(data, tmp_path):
    out = export(data / "long/long.dat", tmp_path / "long.nc", "--compress", "5")
    with vekorv.open([data / "long/long.dat"]) as tree:
        wave = tree.measurement(data / "long/long.dat").channels["Wave"].values()
    with h5py.File(out, "r") as f:
        d = f["Wave"]
        assert d.dtype == np.float64 and d.chunks == (65536,)
        assert d.compression == "gzip" and d.compression_opts == 5
        assert d.attrs["units"] == b"V" or d.attrs["units"] == "V"
        np.testing.assert_array_equal(d[:], wave)
    types = export(data / "types/types.dat", tmp_path / "types.h5")
    with h5py.File(types, "r") as f:
        assert "Größe Wert" in f and f["Größe Wert"].shape == (5,)
    head = subprocess.run(["ncdump", "-h", str(types)], capture_output=True, text=True,
                          check=True).stdout
    assert "double Zeit(Zeit) ;" in head
    assert 'Gr\u00f6\u00dfe\\ Wert:units = "\u00b5m" ;' in head
    assert ":title = \"Prüfstand Größe\" ;" in head


def test_mat_version_5_and_7_3(data, tmp_path):
    header = data / "types/types.dat"
    with vekorv.open([header]) as tree:
        values = driver_values(tree.measurement(header))
    # Texts are UTF-16 code units, as MATLAB keeps its characters.
    v5 = scipy.io.loadmat(export(header, tmp_path / "t.mat"), squeeze_me=True,
                          simplify_cells=True, uint16_codec="utf-16-le")
    s = v5["types"]
    # The MATLAB names, and the names they were made from.
    fields = {"Groesse_Wert": "Größe Wert", "Druck_Kanal_2": "Druck/Kanal 2",
              "x2nd_stage": "2nd stage", "Zeit": "Zeit", "int16": "int16"}
    for field, name in fields.items():
        assert s["names"][field] == name
        np.testing.assert_array_equal(s[field], values[name])
    assert s["units"]["Groesse_Wert"] == "µm" and s["units"]["Druck_Kanal_2"] == "°C"
    assert s["descriptions"]["Groesse_Wert"] == "Scaled with a NoValue"
    assert s["header"]["title"] == "Prüfstand Größe" and s["header"]["file"] == "types.dat"
    assert s["header"]["date"] == "2026-12-22 09:30:15"
    # 7.3 is an HDF5 file: its struct is a group of datasets.
    with h5py.File(export(header, tmp_path / "t73.mat", "--mat73"), "r") as f:
        g = f["types"]
        np.testing.assert_array_equal(g["Groesse_Wert"][()].ravel(), values["Größe Wert"])
        assert sorted(k for k in g["names"]) == sorted(
            ["Zeit", "int16", "int32", "word8", "word16", "word32", "real48", "real32",
             "real64", "twoc12", "twoc16", "Groesse_Wert", "Druck_Kanal_2", "x2nd_stage"])
        # Characters as MATLAB keeps them: UTF-16 code units.
        units = g["names"]["Groesse_Wert"][()].ravel().astype("<u2").tobytes()
        assert units.decode("utf-16-le") == "Größe Wert"


def test_folder_with_a_broken_header(data, tmp_path):
    folder = data / "folder"
    r = run("export", folder, "-o", tmp_path / "all.nc")
    assert r.returncode == 1
    assert "broken.dat" in r.stderr and "code 62" in r.stderr
    assert "3 measurements" in r.stdout
    groups = {"a.dat": "First", "sub/b.dat": "Second", "sub/deeper/c.dat": "Third"}
    with vekorv.open([folder]) as tree:
        for group, title in groups.items():
            with xr.open_dataset(tmp_path / "all.nc", engine="netcdf4", group=group) as ds:
                assert ds.attrs["title"] == title
                assert ds.identical(tree.measurement(folder / group).to_xarray())
        with pytest.warns(RuntimeWarning, match="broken.dat"):
            assert tree.to_netcdf(tmp_path / "py.nc") == list(groups)
    for group in groups:
        with xr.open_dataset(tmp_path / "py.nc", engine="netcdf4", group=group) as mine, \
                xr.open_dataset(tmp_path / "all.nc", engine="netcdf4", group=group) as tool:
            assert mine.identical(tool)
    r = run("export", folder, "-o", tmp_path / "all.mat")
    assert r.returncode == 1 and "broken.dat" in r.stderr
    m = scipy.io.loadmat(tmp_path / "all.mat", squeeze_me=True, simplify_cells=True,
                         uint16_codec="utf-16-le")
    assert sorted(k for k in m if not k.startswith("__")) == ["a", "sub_b", "sub_deeper_c"]
    np.testing.assert_array_equal(m["sub_deeper_c"]["Value"], [20, 21, 22])
    assert m["sub_b"]["header"]["file"] == "sub/b.dat"


def test_short_data_file_is_written_and_reported(data, tmp_path):
    r = run("export", data / "short/short.dat", "-o", tmp_path / "s.nc")
    assert r.returncode == 1
    assert "the header claims 10 values, the data file" in r.stderr and "holds 6" in r.stderr
    with xr.open_dataset(tmp_path / "s.nc", engine="netcdf4") as ds:
        np.testing.assert_array_equal(ds["Level"], [1, 2, 3, 4, 5, 6] + [np.nan] * 4)
        # The values that are the data file's own, as the warning says.
        assert ds["Level"].attrs["valid_count"] == 6


@pytest.mark.parametrize("args, message", [
    (["folder", "-o", "x.csv"], "a folder exports to netCDF or MAT"),
    (["types/types.dat", "--format", "nc"], "give the netCDF file with -o"),
    (["types/types.dat", "-o", "x.nc", "--compress", "12"], "--compress"),
    (["types/types.dat", "-o", "x.mat", "--raw"], "--raw keeps the stored integer types"),
    (["types/types.dat", "-o", "x.csv", "--raw"], "--raw keeps the stored integer types"),
])
def test_usage_errors(data, tmp_path, args, message):
    r = run("export", *[data / a if a.endswith(".dat") or a == "folder" else
                        (tmp_path / a if "." in a and not a.startswith("-") else a)
                        for a in args])
    assert r.returncode == 2
    assert message in r.stderr


def test_format_follows_the_extension(data, tmp_path):
    for name, magic in (("x.nc", b"\x89HDF"), ("x.h5", b"\x89HDF"), ("x.mat", b"MATLAB"),
                        ("x.csv", b"Zeit,")):
        out = export(data / "types/types.dat", tmp_path / name)
        assert open(out, "rb").read(6).startswith(magic), name


# Variables of raw/raw.dat under --raw: the stored type, whether scale_factor and add_offset are
# written, and the _FillValue (None: the variable has none).
RAW = {
    "Scaled": ("int16", True, -32768),   # the NoValue, tested on the scaled value
    "Flagged": ("int16", True, 7),       # the NoValue, tested on the stored value
    "Level": ("uint16", False, 65534),   # 65535 is a value: the next one no value takes
    "Wide": ("int32", True, -1001000),
    "Offset": ("uint16", True, 65535),   # TWOC12 gives 0 to 4095 only
    # No value is undefined, yet a fill no value takes: without one a reader would mask the
    # type's default fill.
    "Count": ("uint8", False, 253),      # 255 and 254 are values
    "Tenths": ("int16", True, 32766),    # no offset; 32767 is a value
    "Big": ("uint32", False, 4294967295),
}


def test_raw_keeps_the_stored_types_and_cf_decoding_gives_the_driver_values(data, tmp_path):
    header = data / "raw/raw.dat"
    floats = export(header, tmp_path / "float.nc")
    raw = export(header, tmp_path / "raw.nc", "--raw")
    with xr.open_dataset(floats, engine="netcdf4") as f, \
            xr.open_dataset(raw, engine="netcdf4") as decoded, \
            xr.open_dataset(raw, engine="netcdf4", decode_cf=False) as encoded, \
            netCDF4.Dataset(raw) as nc, h5py.File(raw, "r") as h5:
        for name, (dtype, scaled, fill) in RAW.items():
            expected = f[name].values
            var = encoded[name]
            assert var.dtype == dtype and h5[name].dtype == dtype, name
            assert ("scale_factor" in var.attrs) == scaled, name
            assert ("add_offset" in var.attrs) == scaled, name
            assert var.attrs.get("_FillValue") == fill, name
            assert np.isnan(expected).any() == (name not in ("Offset", "Count", "Tenths")), name
            # The stored integers unpacked in float64, as the attributes' type asks: exactly
            # the driver's values, NaN where undefined.
            stored = var.values.astype(np.float64)
            if fill is not None:
                stored[var.values == fill] = np.nan
            if scaled:
                stored = stored * var.attrs["scale_factor"] + var.attrs["add_offset"]
            np.testing.assert_array_equal(stored, expected, err_msg=name)
            # netCDF4's own mask and scale does the same.
            np.testing.assert_array_equal(
                np.ma.filled(nc[name][:].astype(np.float64), np.nan), expected, err_msg=name)
            # xarray's CF decoding. This xarray unpacks integers of 8 and 16 bits that have a
            # _FillValue into float32, whatever the attributes' type: exact wherever it
            # unpacks into float64 or the values are the integers themselves.
            got = decoded[name].values
            if got.dtype == np.float64 or not scaled:
                np.testing.assert_array_equal(got, expected, err_msg=name)
            else:
                assert got.dtype == np.float32, name
                np.testing.assert_array_equal(np.isnan(got), np.isnan(expected), err_msg=name)
                # Within float32 rounding of stored × scale_factor and of add_offset.
                defined = ~np.isnan(expected)
                product = var.values[defined].astype(np.float64) * var.attrs["scale_factor"]
                bound = 2 * np.finfo(np.float32).eps * (abs(product) +
                                                        abs(var.attrs["add_offset"]))
                assert (abs(got[defined] - expected[defined]) <= bound).all(), name
        # An add_offset of 0 is written too, so that readers unpack into float64.
        assert encoded["Tenths"].attrs["add_offset"] == 0
        assert nc["Tenths"][:].dtype == np.float64
        # A float channel stays float64, and the coordinate as it was.
        assert encoded["Speed"].dtype == np.float64
        np.testing.assert_array_equal(decoded["Speed"], f["Speed"])
        assert decoded["Zeit"].equals(f["Zeit"])
        assert encoded["Scaled"].attrs["scale_factor"] == 0.001
        assert encoded["Scaled"].attrs["add_offset"] == -5
        assert encoded["Offset"].attrs["add_offset"] == -20.48
    head = subprocess.run(["ncdump", "-h", str(raw)], capture_output=True, text=True,
                          check=True).stdout
    assert "short Scaled(Zeit) ;" in head and "ushort Offset(Zeit) ;" in head


@pytest.mark.parametrize("level, flevel", [(1, 0), (3, 1), (None, 2), (6, 2), (9, 3)])
def test_mat_deflates_at_the_level_asked(data, tmp_path, level, flevel):
    header = data / "long/long.dat"
    options = [] if level is None else ["--compress", str(level)]
    v5 = export(header, tmp_path / "l.mat", *options)
    with open(v5, "rb") as f:
        head = f.read(128 + 8 + 2)
    # The struct is a compressed element (type 15) whose zlib header names the level's class.
    assert int.from_bytes(head[128:132], "little") == 15
    assert head[136 + 1] >> 6 == flevel
    v73 = export(header, tmp_path / "l73.mat", "--mat73", *options)
    with h5py.File(v73, "r") as f:
        wave = f["long"]["Wave"]
        assert wave.chunks == (1, 65536) and wave.compression == "gzip"
        assert wave.compression_opts == (6 if level is None else level)


@pytest.fixture(scope="module")
def writers(tmp_path_factory):
    root = tmp_path_factory.mktemp("writers")
    subprocess.run([_program("VEKORV_WRITER_FIXTURES", "vekorv-cli-fixtures"), str(root),
                    "--writers"], check=True)
    return root


def test_to_netcdf_cuts_long_names_as_the_tool_does(writers, tmp_path):
    # Names of 256 and 300 bytes, and two that differ only after byte 255.
    folder = writers / "names"
    with vekorv.open([folder]) as tree:
        assert tree.to_netcdf(tmp_path / "py.nc") == ["names.dat"]
    export(folder, tmp_path / "tool.nc")
    with netCDF4.Dataset(tmp_path / "py.nc") as nc:
        names = list(nc["names.dat"].variables)
    assert len(set(names)) == 4 and all(len(n.encode("utf-8")) <= 255 for n in names)
    with xr.open_dataset(tmp_path / "py.nc", engine="netcdf4", group="names.dat") as mine, \
            xr.open_dataset(tmp_path / "tool.nc", engine="netcdf4", group="names.dat") as tool:
        assert mine.identical(tool)


def test_to_netcdf_replaces_a_file_only_when_it_is_complete(data, tmp_path):
    out = tmp_path / "all.nc"
    out.write_bytes(b"old")
    with vekorv.open([data / "folder"]) as tree:
        # a.dat is written before broken.dat fails
        with pytest.raises(vekorv.VekorvError, match="broken.dat"):
            tree.to_netcdf(out, errors="raise")
        assert out.read_bytes() == b"old" and os.listdir(tmp_path) == ["all.nc"]
        tree.to_netcdf(out, errors="ignore")
    with xr.open_dataset(out, engine="netcdf4", group="a.dat") as ds:
        assert ds.attrs["title"] == "First"
    assert os.listdir(tmp_path) == ["all.nc"]


def test_to_netcdf_gives_clashing_groups_the_names_the_tool_gives(writers, tmp_path):
    # -r.dat and _-r.dat, one name in NFC and in NFD, the folders -d and _-d: one group each.
    folder = writers / "clash"
    with vekorv.open([folder]) as tree:
        groups = tree.to_netcdf(tmp_path / "py.nc")
    assert len(groups) == len(set(groups)) == 6
    export(folder, tmp_path / "tool.nc")
    with netCDF4.Dataset(tmp_path / "py.nc") as mine, netCDF4.Dataset(tmp_path / "tool.nc") as tool:
        titles = {g: mine[g].title for g in groups}
        assert titles == {g: tool[g].title for g in groups}
    assert sorted(titles.values()) == sorted(
        ["minus", "underscore", "composed", "decomposed", "in -d", "in _-d"])
