"""The installed package: cmake --install puts it where /usr/bin/python3 finds it, and it finds
the installed libraries without help."""
import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("VEKORV_BUILD_DIR")
HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.mark.skipif(not BUILD, reason="needs VEKORV_BUILD_DIR, the build to install")
def test_installed_package_reads_the_samples(tmp_path, samples):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / "lib" / ("python%d.%d" % sys.version_info[:2]) / "dist-packages"
    assert (site / "vekorv" / "__init__.py").exists()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VEKORV_", "PYTHON"))}
    env["PYTHONPATH"] = str(site)
    code = ("import vekorv, os\n"
            "print(os.path.dirname(vekorv.__file__))\n"
            "with vekorv.open([%r]) as t:\n"
            "    m = t.measurement(%r)\n"
            "    print(m.title, m.channels['Torque'].values().size)\n"
            "import vekorv._native as n\n"
            "print(n.library().folder)\n"
            "print(vekorv.__version__)\n"
            "import xarray\n"
            "print('vekorv' in xarray.backends.list_engines())\n"
            % (os.path.abspath(samples), os.path.join(os.path.abspath(samples), "engine_run.dat")))
    out = subprocess.run(["/usr/bin/python3", "-c", code], cwd=tmp_path, env=env, check=True,
                         capture_output=True, text=True).stdout.splitlines()
    assert out[0] == str(site / "vekorv")
    assert out[1] == "Engine run 7 200"
    assert out[2].startswith(str(prefix))
    with open(os.path.join(HERE, "..", "..", "VERSION")) as f:
        assert out[3] == f.read().strip()
    assert out[4] == "True"  # the xarray engine, from the installed package's entry points
