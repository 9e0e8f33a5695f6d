"""The export's round trip: every measurement of the fixtures' roundtrip/ table (every stored
type, both layouts and byte orders, implicit and explicit time, scaled integers with a NoValue,
key 255, an empty channel, long and clashing names with umlauts) exported to netCDF (float and
--raw) and to MAT (version 5 compressed and not, 7.3), read back by every reader of the field:
xarray with both engines, netCDF4, h5py, ncdump -h, scipy and Octave. Each value must be the
one `vekorv values` gives, bit for bit."""
import datetime
import json
import os
import shutil
import struct
import subprocess

import h5py
import netCDF4
import numpy as np
import pytest
import scipy.io
import xarray as xr

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_BIN = os.path.join(HERE, "..", "..", "build", "native", "bin")

try:  # xarray's second netCDF engine (Debian python3-h5netcdf)
    import h5netcdf  # noqa: F401
    ENGINES = ["netcdf4", "h5netcdf"]
except ImportError:
    ENGINES = ["netcdf4"]

# name: (header date as the tool reads it, or None; the time channel's unit in CF's words).
CASES = {
    "channel_le_implicit": (datetime.datetime(2026, 12, 22, 9, 30, 15), "seconds"),
    "channel_be_explicit": (None, None),
    "block_le_explicit": (datetime.datetime(2027, 1, 3, 23, 59, 58, 500000), "milliseconds"),
    "block_be_implicit": (datetime.datetime(2025, 2, 1, 7, 5), "seconds"),
    "channel_le_textdate": (None, None),
}
# The date attribute of a header whose date text is read as no date: its texts as written.
DATE_TEXTS = {"channel_le_textdate": "Dienstag 12Uhr"}
MATS = {"t5.mat": [], "t5u.mat": ["--compress", "0"], "t5c1.mat": ["--compress", "1"],
        "t5c9.mat": ["--compress", "9"], "t73.mat": ["--mat73"],
        "t73u.mat": ["--mat73", "--compress", "0"]}
# Octave writes what it loaded: per item its path, its kind (1 double, 2 char as UTF-8 bytes,
# 3 uint16) and its elements in column order.
OCTAVE_DUMP = r"""
1;
function put(fid, path, x)
  if isa(x, 'double') k = 1; elseif ischar(x) k = 2; elseif isa(x, 'uint16') k = 3;
  else k = 0; end
  fwrite(fid, numel(path), 'uint32'); fwrite(fid, double(path), 'uint8');
  fwrite(fid, k, 'uint8'); fwrite(fid, numel(x), 'uint32');
  if k == 1 fwrite(fid, x(:), 'double'); elseif k == 2 fwrite(fid, double(x(:)), 'uint8');
  elseif k == 3 fwrite(fid, x(:), 'uint16'); end
end
list = strsplit(fileread(getenv('DUMP_LIST')), "\n");
for i = 1:numel(list)
  if isempty(list{i}) continue; end
  s = load(list{i}); fid = fopen([list{i} '.dump'], 'w');
  for v = fieldnames(s)'
    t = s.(v{1});
    for f = fieldnames(t)'
      x = t.(f{1});
      if isstruct(x)
        for g = fieldnames(x)' put(fid, [v{1} '.' f{1} '.' g{1}], x.(g{1})); end
      else
        put(fid, [v{1} '.' f{1}], x);
      end
    end
  end
  fclose(fid);
end
"""


def _program(env, name):
    return os.environ.get(env) or os.path.join(BUILD_BIN, name)


def run(*args):
    return subprocess.run([_program("VEKORV", "vekorv")] + [str(a) for a in args],
                          capture_output=True, text=True)


def same(got, expected, what):
    """Bit for bit, NaN where the driver has no value."""
    got = np.asarray(got, dtype=np.float64).ravel()
    expected = np.asarray(expected, dtype=np.float64)
    assert got.shape == expected.shape, what
    nan = np.isnan(expected)
    assert (np.isnan(got) == nan).all(), what
    assert (got[~nan].view(np.uint64) == expected[~nan].view(np.uint64)).all(), \
        (what, got, expected)


def read_dump(path):
    items = {}
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        (n,) = struct.unpack_from("<I", data, at)
        name = data[at + 4:at + 4 + n].decode()
        at += 4 + n
        kind, count = data[at], struct.unpack_from("<I", data, at + 1)[0]
        at += 5
        width = {0: 0, 1: 8, 2: 1, 3: 2}[kind]
        raw = data[at:at + width * count]
        at += width * count
        items[name] = (kind, np.frombuffer(raw, "<f8") if kind == 1 else
                       raw.decode("utf-8") if kind == 2 else
                       np.frombuffer(raw, "<u2").tobytes().decode("utf-16-le") if kind == 3
                       else None)
    return items


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    """Per case: the channels as `vekorv values` gives them ([(name, unit, values)]) and the
    folder that holds its exports."""
    root = tmp_path_factory.mktemp("roundtrip")
    subprocess.run([_program("VEKORV_EXPORT_FIXTURES", "vekorv-export-fixtures"), str(root)],
                   check=True)
    out = {}
    for case in CASES:
        header = root / "roundtrip" / (case + ".dat")
        folder = root / case
        folder.mkdir()
        channels = []
        for number in range(1, 100):
            r = run("values", "%s:%d" % (header, number), "--json")
            if r.returncode != 0:
                break
            j = json.loads(r.stdout)
            channels.append((j["channel"], j["unit"],
                             np.array([np.nan if v is None else v for v in j["values"]],
                                      dtype=np.float64)))
        for name, options in [("f.nc", []), ("raw.nc", ["--raw"])] + list(MATS.items()):
            r = run("export", header, "-o", folder / name, *options)
            assert r.returncode == 0, (case, name, r.stderr)
        out[case] = (channels, folder)
    return out


@pytest.fixture(scope="module")
def octave(exported, tmp_path_factory):
    """What Octave loads from every MAT file, by file; None without octave-cli."""
    if shutil.which("octave-cli") is None:
        return None
    files = [str(folder / name) for _, folder in exported.values() for name in MATS]
    listing = tmp_path_factory.mktemp("octave") / "files.txt"
    listing.write_text("\n".join(files) + "\n")
    subprocess.run(["octave-cli", "--no-gui", "--norc", "--quiet", "--eval", OCTAVE_DUMP],
                   check=True, capture_output=True, env=dict(os.environ, DUMP_LIST=str(listing)))
    return {f: read_dump(f + ".dump") for f in files}


@pytest.mark.parametrize("case", CASES)
def test_netcdf_readers_give_the_driver_values(exported, case):
    channels, folder = exported[case]
    start, time_name = CASES[case]
    nc = folder / "f.nc"
    with netCDF4.Dataset(nc) as d, h5py.File(nc, "r") as h5:
        by_number = {v.getncattr("channel_number"): v for v in d.variables.values()}
        assert sorted(by_number) == list(range(1, len(channels) + 1))
        for number, (name, unit, expected) in enumerate(channels, 1):
            v = by_number[number]
            same(v[:].filled(np.nan) if np.ma.isMaskedArray(v[:]) else v[:], expected, name)
            same(h5[v.name][()], expected, name)
            assert v.getncattr("long_name") == name
            if unit:
                text = v.ncattrs() and (v.getncattr("units_text") if "units_text" in v.ncattrs()
                                        else v.getncattr("units"))
                assert text == unit, name
        # Names are cut to 255 bytes and stay unique.
        assert all(len(n.encode()) <= 255 for n in d.variables)
    for engine in ENGINES:
        with xr.open_dataset(nc, engine=engine, decode_times=False) as plain, \
                xr.open_dataset(nc, engine=engine) as ds:
            by_number = {plain[v].attrs["channel_number"]: v for v in plain.variables}
            for number, (name, unit, expected) in enumerate(channels, 1):
                same(plain[by_number[number]].values, expected, (engine, name))
                assert plain[by_number[number]].attrs["long_name"] == name  # text, not bytes
            assert ds.attrs["title"] == "Round trip %s äöü" % case
            time = ds["Zeit"]
            if start is None:
                assert time.dtype == np.float64
                assert ds.attrs.get("date") == DATE_TEXTS.get(case)
            else:
                # The header's date plus the channel's values, in the channel's unit.
                scale = {"seconds": 1e9, "milliseconds": 1e6}[time_name]
                expected = np.datetime64(start, "ns") + np.round(
                    channels[0][2] * scale).astype("timedelta64[ns]")
                np.testing.assert_array_equal(time.values, expected)
                assert ds.attrs["date"] == start.strftime("%Y-%m-%d %H:%M:%S")
    head = subprocess.run(["ncdump", "-h", str(nc)], capture_output=True, text=True,
                          check=True).stdout
    assert head.count(":channel_number = ") == len(channels)


@pytest.mark.parametrize("case", CASES)
def test_raw_netcdf_gives_the_driver_values(exported, case):
    channels, folder = exported[case]
    with netCDF4.Dataset(folder / "raw.nc") as d:
        by_number = {v.getncattr("channel_number"): v for v in d.variables.values()}
        for number, (name, _, expected) in enumerate(channels, 1):
            v = by_number[number]
            # Every integer variable has a fill value that no stored value takes.
            if v.dtype.kind in "iu":
                assert "_FillValue" in v.ncattrs(), name
            same(np.ma.filled(v[:].astype(np.float64), np.nan), expected, name)


def test_raw_keeps_float64_where_no_value_is_left_for_a_fill_value(exported, tmp_path):
    header = exported["channel_le_implicit"][1].parent / "roundtrip" / "both_ends.dat"
    r = run("export", header, "-o", tmp_path / "ends.nc", "--raw")
    assert r.returncode == 0, r.stderr
    with netCDF4.Dataset(tmp_path / "ends.nc") as d:
        # Not masked where 65535 is a value.
        same(np.ma.filled(d["Ends"][:].astype(np.float64), np.nan),
             list(range(65535, 65471, -1)) + list(range(64)), "Ends")


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("mat", MATS)
def test_mat_readers_give_the_driver_values(exported, octave, case, mat):
    channels, folder = exported[case]
    start, _ = CASES[case]
    path = folder / mat
    datenum = None if start is None else (
        start.toordinal() + 366 + (start - datetime.datetime.combine(start.date(),
                                                                     datetime.time())) /
        datetime.timedelta(days=1))
    title = "Round trip %s äöü" % case
    # The fields of the struct, in channel order, and what each names.
    if mat.startswith("t73"):
        with h5py.File(path, "r") as f:
            s = f[case]
            fields = [b"".join(n.tolist()).decode() for n in s.attrs["MATLAB_fields"]]
            fields = fields[:len(channels)]
            for field, (name, unit, expected) in zip(fields, channels):
                same(s[field][()] if s[field].attrs.get("MATLAB_empty") is None else [],
                     expected, name)
                text = s["names"][field]
                # Characters as MATLAB writes them: UTF-16 code units of class char.
                assert text.attrs["MATLAB_class"] == b"char" and text.dtype == np.uint16
                assert text.attrs["MATLAB_int_decode"] == 2
                assert text[()].ravel().tobytes().decode("utf-16-le") == name
            t = s["header"]["title"]
            assert t[()].ravel().tobytes().decode("utf-16-le") == title
            if datenum is not None:
                assert s["header"]["datenum"][()].ravel()[0] == pytest.approx(datenum, abs=1e-9)
    else:
        m = scipy.io.loadmat(path, squeeze_me=False, uint16_codec="utf-16-le")
        s = m[case][0, 0]
        fields = list(s.dtype.names)[:len(channels)]
        for field, (name, unit, expected) in zip(fields, channels):
            same(s[field], expected, name)
            assert s["names"][0, 0][field][0] == name
            assert (s["units"][0, 0][field][0] if unit else "") == unit
        assert s["header"][0, 0]["title"][0] == title
        if datenum is not None:
            assert s["header"][0, 0]["datenum"][0, 0] == pytest.approx(datenum, abs=1e-9)
    # Every name is a MATLAB name, unique in its struct.
    assert len(set(fields)) == len(fields) and all(len(f) <= 63 for f in fields)
    if octave is None:
        pytest.skip("no octave-cli")
    got = octave[str(path)]
    for field, (name, unit, expected) in zip(fields, channels):
        kind, values = got["%s.%s" % (case, field)]
        # An empty value of a 7.3 file is MATLAB's mark (its dimensions, MATLAB_empty), which
        # Octave 7 reads as the dimensions themselves.
        if not (mat.startswith("t73") and len(expected) == 0):
            assert kind == 1, name
            same(values, expected, ("octave", name))
        # Octave 7 reads MATLAB's char of a 7.3 file as its code units.
        kind, text = got["%s.names.%s" % (case, field)]
        assert kind == (3 if mat.startswith("t73") else 2) and text == name, name
        if unit:
            assert got["%s.units.%s" % (case, field)][1] == unit, name
    assert got["%s.header.title" % case][1] == title
    if datenum is not None:
        assert got["%s.header.datenum" % case][1][0] == pytest.approx(datenum, abs=1e-9)
    elif not mat.startswith("t73"):  # no start: an empty datenum (for 7.3 see above)
        assert len(got["%s.header.datenum" % case][1]) == 0
    date = DATE_TEXTS.get(case) or ("" if start is None else start.strftime("%Y-%m-%d %H:%M:%S"))
    if date or not mat.startswith("t73"):
        assert got["%s.header.date" % case][1] == date
    time_field = fields[0]
    assert got["%s.time_channels.%s" % (case, fields[1])][1] == time_field


@pytest.mark.parametrize("case", ["repeats", "goes_back", "undefined", "still"])
def test_a_time_channel_that_cannot_be_a_coordinate_is_an_auxiliary_one(exported, tmp_path,
                                                                          case):
    header = exported["channel_le_implicit"][1].parent / "roundtrip" / ("bad_%s.dat" % case)
    out = tmp_path / "bad.nc"
    r = run("export", header, "-o", out)
    assert r.returncode == 0, r.stderr
    for engine in ENGINES:
        with xr.open_dataset(out, engine=engine) as ds:
            # Not an index: a coordinate of Signal through its "coordinates" attribute.
            assert "Zeit" not in ds.indexes and "Zeit" in ds["Signal"].coords
            assert ds["Signal"].dims == ("length_6",)


def test_a_unit_that_neither_reads_nor_maps_is_named_once(exported, tmp_path):
    folder = exported["channel_le_implicit"][1].parent / "roundtrip"
    r = run("export", folder, "-o", tmp_path / "all.nc")
    assert r.returncode == 0, r.stderr
    # Every measurement of the table has a channel in dB; the mapped ones are not named.
    assert r.stderr.count('"dB" is none that UDUNITS-2 reads') == 1, r.stderr
    assert "Nm" not in r.stderr and "bar(g)" not in r.stderr
    with xr.open_dataset(tmp_path / "all.nc", engine="netcdf4",
                         group="channel_be_explicit.dat") as ds:
        assert ds["word16"].attrs["units"] == "dB" and "units_text" not in ds["word16"].attrs
        assert ds["word32"].attrs["units"] == "bar"
        assert ds["word32"].attrs["units_text"] == "bar(g)"
