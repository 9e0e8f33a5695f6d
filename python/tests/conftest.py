"""Shared fixtures: the package on the path, the measurements written by our fixture tool, the
bundled samples, and a check that a test leaves nothing behind in the host."""
import gc
import os
import subprocess
import sys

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
