"""Archives of small measurements for the catalogue and dask tests, written by our fixture tool
(archive_fixtures.cpp), and what reading them one after the other gives."""
import os
import subprocess

import numpy as np

import vekorv

HERE = os.path.dirname(os.path.abspath(__file__))
# The two headers the tool writes beside the runs, which the driver cannot read.
BROKEN = ("2026-11-01/broken.dat", "2026-11-01/nodata.dat")


def make_archive(folder, count):
    tool = os.environ.get("VEKORV_ARCHIVE_TOOL") or os.path.join(
        HERE, "..", "..", "build", "native", "bin", "vekorv-archive-fixtures")
    subprocess.run([tool, str(folder), str(count)], check=True)
    return folder


def sequential(root):
    """{path below root: {channel: values with NaN where undefined}} of every measurement that
    reads, read one after the other in one process."""
    out = {}
    with vekorv.open([root]) as tree:
        for m in tree.measurements(errors="ignore"):
            path = os.path.relpath(m.path, str(root))
            out[path] = {ch.name: np.array(ch.values(undefined="nan")) for ch in m.channels}
    return out
