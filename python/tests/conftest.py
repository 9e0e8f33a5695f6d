"""Shared fixtures: the package on the path, the measurements written by our fixture tool, the
bundled samples, and a check that a test leaves nothing behind in the host."""
import gc
import json
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import vekorv  # noqa: E402

UNDEFINED = 1.1111111e300


def _tool():
    tool = os.environ.get("VEKORV_FIXTURES_TOOL")
    if tool:
        return tool
    return os.path.join(HERE, "..", "..", "build", "native", "bin", "vekorv-py-fixtures")


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """A folder holding types/, block/, broken/ and missing/ (see fixtures.cpp)."""
    root = tmp_path_factory.mktemp("fixtures")
    subprocess.run([_tool(), str(root)], check=True)
    return root


@pytest.fixture(scope="session")
def samples():
    return os.environ.get("VEKORV_SAMPLES") or os.path.join(HERE, "..", "..", "samples")


def expected(folder, header, channel):
    """The values the fixture tool wrote for a channel."""
    return np.fromfile(os.path.join(str(folder), "%s.%s.f64" % (header, channel)), dtype="<f8")


@pytest.fixture
def clean_host():
    """Fails the test when the host holds more strings, arrays or references after it than
    before, or saw a misuse."""
    gc.collect()
    before = vekorv.host_counts()
    yield
    gc.collect()
    after = vekorv.host_counts()
    assert after == before


@pytest.fixture
def types_tree(fixtures):
    with vekorv.open([fixtures / "types"]) as tree:
        yield tree


@pytest.fixture
def types_m(types_tree, fixtures):
    return types_tree.measurement(fixtures / "types" / "types.dat")


def run_unprivileged(code, *args):
    """Runs Python code in a child process without the rights of root (as "nobody" when the
    tests run as root, who reads every file whatever its permissions), with the package and the
    libraries of this run; the child prints one JSON document, which is returned."""
    package = os.path.dirname(os.path.dirname(os.path.abspath(vekorv.__file__)))
    env = dict(os.environ, PYTHONPATH=package,
               VEKORV_LIBRARY_DIR=vekorv._native.library().folder)
    drop = None
    if os.geteuid() == 0:
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            pytest.skip("the tests run as root and there is no user nobody to drop to")

        def drop():
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

    done = subprocess.run([sys.executable, "-c", code, *args], env=env, cwd="/",
                          capture_output=True, text=True, preexec_fn=drop, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture
def open_folder():
    """A folder that every user can read (pytest's own temporary folders are root's only), for
    tests that run a child without the rights of root; removed afterwards, locked parts too."""
    folder = tempfile.mkdtemp(prefix="vekorv-py-")
    os.chmod(folder, 0o755)
    yield folder
    for here, dirs, files in os.walk(folder):
        for name in dirs + files:
            os.chmod(os.path.join(here, name), stat.S_IRWXU)
    shutil.rmtree(folder)
