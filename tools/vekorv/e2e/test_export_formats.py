"""End-to-end: which formats `vekorv export` writes in this build. The native build writes
netCDF and MAT (their contents are checked by python/tests/test_export.py); the windows build
has neither library, says so plainly and still writes CSV."""
import os
import shutil
import subprocess

import pytest

VEKORV = os.environ["VEKORV"]
EMULATOR = [e for e in os.environ.get("VEKORV_EMULATOR", "").split(";") if e]
WORK = os.environ["VEKORV_WORK"]
WINDOWS = VEKORV.lower().endswith(".exe")


@pytest.fixture(scope="module", autouse=True)
def work():
    shutil.rmtree(WORK, ignore_errors=True)
    shutil.copytree(os.environ["VEKORV_SAMPLES"], os.path.join(WORK, "samples"))


def run(*args):
    p = subprocess.run(EMULATOR + [VEKORV] + list(args), cwd=WORK, capture_output=True,
                       timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


@pytest.mark.parametrize("args, magic", [
    (["samples/engine_run.dat", "-o", "engine.nc"], b"\x89HDF"),
    (["samples/engine_run.dat", "-o", "engine.mat"], b"MATLAB"),
    (["samples", "--format", "nc", "-o", "all.h5"], b"\x89HDF"),
    (["samples", "-o", "all73.mat", "--mat73"], b"MATLAB"),
])
def test_dataset_formats(args, magic):
    code, out, err = run("export", *args)
    if WINDOWS:
        assert code == 2
        assert "this build writes CSV only" in err and "native build" in err
        assert not os.path.exists(os.path.join(WORK, args[-1] if args[-1] != "--mat73"
                                               else args[-2]))
    else:
        assert code == 0, err
        name = [a for a in args if "." in a and not a.startswith("samples")][0]
        with open(os.path.join(WORK, name), "rb") as f:
            assert f.read(6).startswith(magic)


def test_csv_in_every_build():
    code, out, err = run("export", "samples/engine_run.dat", "-o", "engine.csv")
    assert code == 0, err
    with open(os.path.join(WORK, "engine.csv"), encoding="utf-8") as f:
        assert f.readline().strip() == "Time,Speed,Torque"


def test_help_names_the_formats_of_this_build():
    code, out, err = run("export", "--help")
    assert code == 0
    if WINDOWS:
        assert "CSV only" in out
    else:
        assert "nc (netCDF-4/HDF5)" in out and "--mat73" in out
