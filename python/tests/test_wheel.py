"""The package as pip installs it: a wheel built from this source tree with the libraries of the
build tree, installed offline into a fresh virtual environment that sees Debian's packages, and
used from outside the source tree with nothing of the build in its environment."""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("VEKORV_BUILD_DIR")

# Run by the virtual environment's python in an empty folder: what the installed package is,
# where it loads the driver from, and a measurement read through the package, through its
# xarray engine and through pandas.
SCRIPT = r"""
import json, os, sys
import xarray as xr
import vekorv, vekorv._native
samples = sys.argv[1]
with vekorv.open([samples]) as tree:
    m = tree.measurement(os.path.join(samples, "engine_run.dat"))
    torque = m.channels["Torque"].values()
    mine = m.to_xarray()
    with xr.open_dataset(os.path.join(samples, "engine_run.dat"), engine="vekorv") as ds:
        same = ds.identical(mine)
    df = m.to_pandas(index="time")
    title = m.title
print(json.dumps({
    "package": vekorv.__file__, "library": vekorv._native.library().folder,
    "version": vekorv.__version__, "prefix": sys.prefix, "typed": os.path.exists(
        os.path.join(os.path.dirname(vekorv.__file__), "py.typed")),
    "title": title, "torque": [torque.size, int((torque != torque).sum())],
    "engine_identical": same, "columns": list(df.columns)}))
"""


def _clean_env():
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("VEKORV_", "PYTHON", "PIP_"))}


@pytest.mark.skipif(not BUILD, reason="needs VEKORV_BUILD_DIR, the build tree of the libraries")
def test_wheel_installs_into_a_venv_and_reads_the_samples(tmp_path, samples):
    wheels = tmp_path / "wheels"
    env = dict(_clean_env(), VEKORV_BUILD_DIR=BUILD)
    built = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
         "--no-index", "--no-cache-dir", "-q", "-w", str(wheels), SOURCE],
        env=env, capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    (wheel,) = wheels.glob("vekorv-*.whl")
    with open(os.path.join(SOURCE, "VERSION")) as f:
        version = f.read().strip()
    assert wheel.name == "vekorv-%s-py3-none-linux_x86_64.whl" % version

    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip",
                    str(venv)], check=True)
    python = str(venv / "bin" / "python")
    # Debian's pip, seen through the system's packages, installs into the venv; numpy comes
    # from Debian, so nothing is fetched.
    installed = subprocess.run([python, "-m", "pip", "install", "--no-index", "-q", str(wheel)],
                               env=_clean_env(), capture_output=True, text=True)
    assert installed.returncode == 0, installed.stderr

    work = tmp_path / "elsewhere"
    work.mkdir()
    ran = subprocess.run([python, "-c", SCRIPT, os.path.abspath(samples)], cwd=work,
                         env=_clean_env(), capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    out = json.loads(ran.stdout)
    package = os.path.dirname(out["package"])
    assert package.startswith(str(venv) + os.sep)
    assert out["library"] == os.path.join(package, "lib")
    assert out["version"] == version
    assert out["typed"]
    assert (out["title"], out["torque"]) == ("Engine run 7", [200, 1])
    assert out["engine_identical"]
    assert out["columns"] == ["Speed", "Torque"]
