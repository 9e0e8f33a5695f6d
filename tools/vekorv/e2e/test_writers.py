"""End-to-end tests of what vekorv writes (export, plot -o): an output is either complete at its
name or what was there before is untouched, and an output is never one of the files read.

Fixtures: a copy of the samples and the writers' measurements of vekorv-cli-fixtures --writers.
The full-disk cases mount a small tmpfs (root only; skipped with a note elsewhere).
"""
import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import time

import pytest

VEKORV = os.environ["VEKORV"]
EMULATOR = [e for e in os.environ.get("VEKORV_EMULATOR", "").split(";") if e]
WORK = os.environ["VEKORV_WORK"]
WINDOWS = VEKORV.lower().endswith(".exe")
native_only = pytest.mark.skipif(WINDOWS, reason="netCDF, MAT and POSIX signals: native build")


def run(*args, cwd=None):
    p = subprocess.run(EMULATOR + [VEKORV] + list(args), cwd=cwd or WORK, capture_output=True,
                       timeout=300)
    return (p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
            p.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


def path(*pieces):
    return os.path.join(WORK, *pieces)


def temporaries(folder):
    return glob.glob(os.path.join(folder, ".*.vekorv-*.tmp"))


def digest(folder):
    """Every file below folder with the hash of its bytes."""
    out = {}
    for top, _, files in os.walk(folder):
        for f in files:
            with open(os.path.join(top, f), "rb") as fh:
                out[os.path.relpath(os.path.join(top, f), folder)] = \
                    hashlib.sha256(fh.read()).hexdigest()
    return out


@pytest.fixture(scope="module", autouse=True)
def work():
    shutil.rmtree(WORK, ignore_errors=True)
    shutil.copytree(os.environ["VEKORV_SAMPLES"], path("samples"))
    p = subprocess.run(EMULATOR + [os.environ["VEKORV_FIXTURES"], "fx", "--writers"], cwd=WORK,
                       capture_output=True, timeout=300)
    assert p.returncode == 0, p.stderr
    yield


# --- an output that is one of the inputs --------------------------------------------------

def link_to(name, target, hard):
    full = path(name)
    if os.path.lexists(full):
        os.remove(full)
    (os.link if hard else os.symlink)(path(target), full)
    return name


REFUSED = [
    # output, input it names, the rest of the command line
    ("samples/engine_run_speed.r32", "engine_run_speed.r32",
     ["export", "samples/engine_run.dat", "--format", "nc"]),
    ("samples/engine_run.dat", "engine_run.dat",
     ["export", "samples/engine_run.dat", "--format", "csv"]),
    ("samples/engine_run_torque.i16", "engine_run_torque.i16",
     ["export", "samples/engine_run.dat", "--format", "mat"]),
    # a data file below an exported folder
    ("samples/block_run.blk", "block_run.blk", ["export", "samples", "--format", "nc"]),
    # a data file of the measurement that is not plotted
    ("samples/engine_run_torque.i16", "engine_run_torque.i16",
     ["plot", "samples/engine_run.dat:Speed"]),
]


@pytest.mark.parametrize("output,input_name,args", REFUSED)
def test_an_output_that_is_an_input_is_refused_and_the_input_stays(output, input_name, args):
    if WINDOWS and "--format" in args and args[args.index("--format") + 1] != "csv":
        pytest.skip("netCDF and MAT: native build")
    before = digest(path("samples"))
    code, out, err = run(*args, "-o", output)
    assert code == 2, err
    lines = err.splitlines()
    assert len(lines) == 1 and "may not be one of the inputs" in lines[0], err
    assert lines[0].replace("\\", "/").count(input_name) >= 2  # the output and the input
    assert digest(path("samples")) == before
    assert temporaries(path("samples")) == []


@native_only
@pytest.mark.parametrize("hard", [False, True])
def test_an_output_linked_to_an_input_is_refused(hard):
    name = link_to("speed_link.r32", "samples/engine_run_speed.r32", hard)
    before = digest(path("samples"))
    code, _, err = run("export", "samples/engine_run.dat", "--format", "csv", "-o", name)
    assert code == 2 and "speed_link.r32" in err and "engine_run_speed.r32" in err, err
    assert digest(path("samples")) == before


# --- replacing an output -------------------------------------------------------------------

def test_an_existing_output_is_replaced_whole_and_keeps_its_mode():
    out = path("replaced.csv")
    with open(out, "w") as f:
        f.write("old\n" * 1000)
    if not WINDOWS:
        os.chmod(out, 0o640)
    code, _, err = run("export", "samples/engine_run.dat", "-o", "replaced.csv", "--sync")
    assert code == 0, err
    with open(out) as f:
        assert f.readline().startswith("Time")
    if not WINDOWS:
        assert os.stat(out).st_mode & 0o777 == 0o640
    assert temporaries(WORK) == []


@native_only
def test_a_linked_output_replaces_the_file_the_link_names():
    target = path("target.csv")
    with open(target, "w") as f:
        f.write("old\n")
    link = link_to("link.csv", "target.csv", hard=False)
    code, _, err = run("export", "samples/engine_run.dat", "-o", link)
    assert code == 0, err
    assert os.path.islink(path(link))
    with open(target) as f:
        assert f.readline().startswith("Time")


# --- a killed run --------------------------------------------------------------------------

def start_long_export(output, *options):
    """Starts an export of 300,000,000 values to output (which holds "old"); returns the
    process and its temporary file once the writing is under way."""
    with open(path(output), "w") as f:
        f.write("old\n")
    p = subprocess.Popen(EMULATOR + [VEKORV, "export", "fx/huge/huge.dat", "-o", output] +
                         list(options), cwd=WORK, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and p.poll() is None:
        found = temporaries(WORK)
        if found and os.path.getsize(found[0]) > 0:
            return p, found[0]
        time.sleep(0.01)
    p.kill()
    p.wait()
    pytest.fail("the export wrote no temporary file")


@native_only
@pytest.mark.parametrize("output,options,sig", [
    ("killed.csv", [], signal.SIGINT),
    ("killed.csv", [], signal.SIGTERM),
    ("killed.csv", [], signal.SIGHUP),
    ("killed.nc", [], signal.SIGTERM),
    ("killed.mat", ["--mat73"], signal.SIGINT),  # MAT 5 refuses a struct this large
])
def test_a_stopped_export_leaves_the_old_output_and_no_temporary_file(output, options, sig):
    p, _ = start_long_export(output, *options)
    p.send_signal(sig)
    assert p.wait(timeout=30) == -sig
    with open(path(output)) as f:
        assert f.read() == "old\n"
    assert temporaries(WORK) == []


@native_only
def test_the_temporary_file_of_a_killed_export_is_removed_by_the_next_run():
    p, leftover = start_long_export("sigkill.csv")
    p.kill()
    p.wait()
    assert os.path.exists(leftover)
    with open(path("sigkill.csv")) as f:
        assert f.read() == "old\n"
    # A run to another name leaves it; the next run to this name removes it.
    assert run("export", "samples/engine_run.dat", "-o", "other.csv")[0] == 0
    assert os.path.exists(leftover)
    code, _, err = run("export", "samples/engine_run.dat", "-o", "sigkill.csv")
    assert code == 0, err
    assert not os.path.exists(leftover) and temporaries(WORK) == []


# --- a full disk ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def small_disk():
    mount = path("small")
    os.makedirs(mount, exist_ok=True)
    try:
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount],
                           capture_output=True, timeout=30)
    except OSError as e:
        pytest.skip("cannot mount a small file system here: %s" % e)
    if p.returncode != 0:
        pytest.skip("cannot mount a small file system here (needs root): %s" %
                    p.stderr.decode(errors="replace").strip())
    yield mount
    subprocess.run(["umount", mount], capture_output=True, timeout=30)


FULL = [
    (["export", "fx/noise/noise.dat"], "o.csv"),
    (["export", "fx/noise/noise.dat"], "o.nc"),
    (["export", "fx/noise/noise.dat"], "o.mat"),
    (["export", "fx/noise/noise.dat", "--mat73"], "o73.mat"),
    (["export", "fx/noise/noise.dat", "--compress", "0"], "raw5.mat"),
    (["plot", "fx/noise/noise.dat:Noise"], "o.svg"),
]


@pytest.mark.parametrize("args,name", FULL)
def test_a_full_disk_fails_and_leaves_the_old_output(small_disk, args, name):
    if WINDOWS and not name.endswith((".csv", ".svg")):
        pytest.skip("netCDF and MAT: native build")
    out = os.path.join(small_disk, name)
    with open(out, "w") as f:
        f.write("old\n")
    # Room for a few kilobytes only.
    filler = os.path.join(small_disk, "filler")
    st = os.statvfs(small_disk)
    with open(filler, "wb") as f:
        f.write(b"\0" * max(st.f_bavail * st.f_frsize - 16384, 0))
    try:
        code, out_text, err = run(*args, "-o", out)
    finally:
        os.remove(filler)
    assert code == 1, (code, err[-2000:])
    assert out_text == ""
    last = err.strip().splitlines()[-1].replace("\\", "/")
    assert last.startswith("vekorv: " + out), err[-2000:]
    with open(out) as f:
        assert f.read() == "old\n"
    assert sorted(os.listdir(small_disk)) == [name]
    os.remove(out)


def test_a_missing_output_folder_is_named_as_such():
    cases = [("export", "samples/engine_run.dat", "-o", "nowhere/x.csv"),
             ("plot", "samples/engine_run.dat:Speed", "-o", "nowhere/x.svg")]
    if not WINDOWS:
        cases += [("export", "samples/engine_run.dat", "-o", "nowhere/x.nc"),
                  ("export", "samples/engine_run.dat", "-o", "nowhere/x.mat")]
    for args in cases:
        code, _, err = run(*args)
        assert code == 1 and "No such file or directory" in err, (args, err)


# --- MAT 5 structs of 2 GiB ----------------------------------------------------------------

@native_only
def test_a_mat5_struct_of_2_gib_is_refused_before_it_is_written():
    # 300,000,000 values of 8 bytes: the check comes from the header, no value is read.
    started = time.monotonic()
    code, _, err = run("export", "fx/huge/huge.dat", "-o", "huge.mat")
    assert code == 1 and "--mat73" in err and "2 GiB" in err, err
    assert time.monotonic() - started < 30
    assert not os.path.exists(path("huge.mat")) and temporaries(WORK) == []


# --- netCDF names --------------------------------------------------------------------------

@native_only
@pytest.mark.parametrize("folder", [False, True])
def test_long_channel_names_read_back(folder):
    netCDF4 = pytest.importorskip("netCDF4")
    xr = pytest.importorskip("xarray")
    source = "fx/names" if folder else "fx/names/names.dat"
    code, _, err = run("export", source, "--format", "nc", "-o", "names.nc")
    assert code == 0, err
    group = "names.dat" if folder else "/"
    with netCDF4.Dataset(path("names.nc")) as nc:
        g = nc[group] if folder else nc
        names = list(g.variables)
        long_names = {v: g[v].long_name for v in names}
    a256, u300 = "A" * 256, "\u00e4" * 150
    b1, b2 = "B" * 255 + "1", "B" * 255 + "2"
    assert long_names == {"A" * 255: a256, "\u00e4" * 127: u300, "B" * 255: b1,
                          "B" * 253 + "_4": b2}
    assert all(len(n.encode("utf-8")) <= 255 for n in names)
    with xr.open_dataset(path("names.nc"), engine="netcdf4",
                         group=group if folder else None) as ds:
        assert [ds[n].attrs["long_name"] for n in names] == [a256, u300, b1, b2]
        assert list(ds["B" * 253 + "_4"].values) == [3, 4, 5]


# --- group names that clash ----------------------------------------------------------------

CLASH_TITLES = {"-r.dat": "minus", "_-r.dat": "underscore", "M\u00e4.dat": "composed",
                "Ma\u0308.dat": "decomposed", "-d/x.dat": "in -d", "_-d/y.dat": "in _-d"}


@native_only
def test_clashing_group_names_give_each_measurement_its_own_group():
    netCDF4 = pytest.importorskip("netCDF4")
    code, out, err = run("--json", "export", "fx/clash", "-o", "clash.nc")
    assert code == 0, err
    listed = {m["file"]: m["group"] for m in json.loads(out)["measurements"]}
    assert set(listed) == set(CLASH_TITLES)
    assert len(set(listed.values())) == len(listed)
    with netCDF4.Dataset(path("clash.nc")) as nc:
        for file, group in listed.items():
            assert nc[group].title == CLASH_TITLES[file], (file, group)
    scipy_io = pytest.importorskip("scipy.io")
    code, _, err = run("export", "fx/clash", "-o", "clash.mat")
    assert code == 0, err
    m = scipy_io.loadmat(path("clash.mat"), simplify_cells=True)
    titles = sorted(v["header"]["title"] for k, v in m.items() if not k.startswith("__"))
    assert titles == sorted(CLASH_TITLES.values())


# --- usage -------------------------------------------------------------------------------

@pytest.mark.parametrize("options,pattern", [
    (["-o", "x.xlsx"], "the extension .xlsx says no format"),
    (["-o", "noextension"], "no extension says no format"),
    (["-o", "x.nc", "--mat73"], "--mat73 is for MAT"),
    (["-o", "x.mat", "--raw"], "--raw keeps the stored integer types of netCDF only"),
    (["-o", "x.nc", "--step", "2"], "--step is for CSV"),
    (["-o", "x.mat", "--undefined", "nan"], "--undefined is for CSV"),
    (["-o", "x.csv", "--compress", "3"], "--compress is for netCDF and MAT"),
    (["--format", "csv", "-o", "-", "--mat73"], "--mat73 is for MAT"),
])
def test_options_the_format_does_not_use_are_usage_errors(options, pattern):
    code, out, err = run("export", "samples/engine_run.dat", *options)
    assert code == 2 and pattern in err and out == "", err
    assert not [f for f in os.listdir(WORK) if f.startswith(("x.", "noextension"))]


def test_a_failure_with_json_is_a_document():
    for args, code in [(["export", "samples/engine_run.dat", "-o", "nowhere/x.csv"], 1),
                       (["info", "nothere.dat"], 1),
                       (["export", "samples/engine_run.dat", "-o", "x.xlsx"], 2)]:
        rc, out, err = run("--json", *args)
        doc = json.loads(out)
        assert rc == code and doc["code"] == code, (args, out, err)
        assert err == "vekorv: " + doc["error"] + "\n"


# --- control characters --------------------------------------------------------------------

def test_control_characters_are_escaped_in_text_and_exact_in_json_and_csv():
    title = "\x1b]0;title\x07\x1b[2JRun"
    for args in (["tree", "fx/control"], ["info", "fx/control/control.dat:"],
                 ["info", "fx/control/control.dat:1"]):
        code, out, err = run(*args)
        assert code == 0, err
        assert not any(c in out for c in "\x1b\x07"), out
    assert "\\x1b]0;title\\x07\\x1b[2JRun: 1 channel" in run("tree", "fx/control")[1]
    assert "[\\x07rpm]" in run("tree", "fx/control")[1]
    doc = json.loads(run("--json", "tree", "fx/control")[1])
    m = doc["roots"][0]["files"][0]["measurement"]
    assert m["title"] == title and m["channels"][0]["unit"] == "\x07rpm"
    code, out, _ = run("export", "fx/control/control.dat", "-o", "-")
    assert code == 0 and out.splitlines()[0] == "Speed\x1b[1m"


# --- the folders of a folder export ----------------------------------------------------------

def copy_engine_run(folder, names):
    """engine_run.dat of the samples under each name in folder, beside its two data files: each
    copy keeps its header and both data files open in the driver object that reads it."""
    os.makedirs(folder, exist_ok=True)
    for f in ("engine_run_speed.r32", "engine_run_torque.i16"):
        shutil.copy(path("samples", f), folder)
    for name in names:
        shutil.copy(path("samples", "engine_run.dat"), os.path.join(folder, name))


@native_only
@pytest.mark.parametrize("output, options", [("loop.nc", []), ("loop.mat", []),
                                             ("loop73.mat", ["--mat73"])])
def test_a_folder_that_links_back_is_exported_once_as_tree_and_catalog_see_it(output, options):
    top = path("loop")
    if not os.path.isdir(top):
        copy_engine_run(os.path.join(top, "sub"), ["in.dat"])
        copy_engine_run(top, ["engine_run.dat"])
        os.symlink("..", os.path.join(top, "sub", "up"))
        os.symlink(".", os.path.join(top, "self"))
    tree_code = run("tree", top)[0]
    catalog = json.loads(run("--json", "catalog", top)[1])
    code, out, err = run("--json", "export", top, "-o", output, *options)
    doc = json.loads(out)
    assert code == tree_code == 0, err
    files = [m["file"] for m in doc["measurements"]]
    assert files == ["engine_run.dat", "sub/in.dat"], files
    assert sorted({r["path"] for r in catalog["rows"]}) == files
    backs = [(os.path.join(top, "self"), top), (os.path.join(top, "sub", "up"), top)]
    assert [(l["path"], l["link_back"]) for l in doc["links_back"]] == backs
    assert err == "".join("vekorv: %s: a link back to %s, not entered\n" % b for b in backs)
    code, out, _ = run("export", top, "-o", output, *options)
    assert (code, out) == (0, output + ": 2 measurements, 6 channels\n")


@pytest.fixture(scope="module")
def many():
    """199 measurements in folders three deep, a header that does not read, and a link back up."""
    top = path("many")
    copy_engine_run(os.path.join(top, "a"), ["m%03d.dat" % n for n in range(110)])
    copy_engine_run(os.path.join(top, "b", "c", "d"), ["m%03d.dat" % n for n in range(70)])
    copy_engine_run(os.path.join(top, "b"), ["m%03d.dat" % n for n in range(19)])
    with open(os.path.join(top, "b", "c", "broken.dat"), "w") as f:
        f.write("not a header\n")
    os.symlink(os.path.join("..", ".."), os.path.join(top, "b", "c", "up"))
    return top


def same_mat73(a, b):
    """Both MAT 7.3 files hold the same groups, datasets and attributes (an HDF5 file holds the
    times its objects were made)."""
    h5py = pytest.importorskip("h5py")
    import numpy

    def content(f):
        out = {}

        def value(v):  # references by the names they lead to, numbers by their bytes
            if isinstance(v, h5py.Reference):
                return f[v].name
            if isinstance(v, numpy.ndarray) and v.dtype == object:
                return [value(x) for x in v.flat]
            v = numpy.asarray(v)
            return v.dtype.str, v.shape, v.tobytes()

        def visit(name, obj):
            attrs = {k: value(obj.attrs[k]) for k in sorted(obj.attrs)}
            data = value(obj[()]) if isinstance(obj, h5py.Dataset) else None
            out[name] = (type(obj).__name__, attrs, data)
        f.visititems(visit)
        return out
    with h5py.File(a, "r") as fa, h5py.File(b, "r") as fb:
        assert content(fa) == content(fb)


@native_only
@pytest.mark.parametrize("ext, options", [("nc", []), ("mat", []), ("mat", ["--mat73"])])
def test_a_folder_beyond_the_open_file_limit_exports_as_without_one(many, ext, options):
    # The limited process may open 40 files; the measurements keep 597 open in the driver.
    def limited(*args):
        def lower():
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE,
                               (40, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        p = subprocess.run([VEKORV] + list(args), cwd=WORK, capture_output=True, timeout=300,
                           preexec_fn=lower)
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")

    free, low = "free." + ext, "low." + ext
    code, out, err = run("export", many, "-o", free, *options)
    assert code == 1 and out == free + ": 199 measurements, 597 channels; 1 not readable\n", err
    assert "broken.dat" in err and "a link back to" in err and "Too many" not in err
    assert limited("export", many, "-o", low, *options) == (code, out.replace(free, low), err)
    with open(path(free), "rb") as f, open(path(low), "rb") as g:
        a, b = f.read(), g.read()
    if ext == "nc":  # netCDF-4 writes no times: the same bytes
        assert a == b
    elif not options:  # MAT 5: the same bytes after the header's text, which holds the time
        assert a[:19] == b[:19] == b"MATLAB 5.0 MAT-file" and a[116:] == b[116:]
    else:
        same_mat73(path(free), path(low))
