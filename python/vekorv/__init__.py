"""Measurements of DAT files as numpy arrays, through the VekORV driver.

    import vekorv
    with vekorv.open(["measurements/", "other/run.dat"]) as tree:
        for m in tree.measurements():
            print(m.path, m.title, m.date, len(m.channels))
        a = tree.measurement("measurements/run.dat").channels["torque"].values()

The package plays the host over the native driver library: it calls the driver's exports and
lends it the substitute host's services; it reads no DAT file itself.
"""
from ._catalog import catalog
from ._native import (ClosedError, NoAccessError, NoChannelError, NotFoundError, VekorvError,
                      VekorvWarning, host_counts, text)
from ._tree import (UNDEFINED, Channel, ChannelList, Comment, Entry, Measurement, Tree,
                    date_of, open, resolve)

Error = VekorvError


def _version():
    """The version: written into the package by its build, else the source tree's VERSION."""
    try:
        from ._version import VERSION

        return VERSION
    except ImportError:
        pass
    import io
    import os

    try:  # io.open: open is the package's own
        with io.open(os.path.join(os.path.dirname(__file__), "..", "..", "VERSION")) as f:
            return f.read().strip()
    except OSError:
        return "unknown"


__version__ = _version()

__all__ = ["open", "resolve", "Tree", "Entry", "Measurement", "Channel", "ChannelList",
           "Comment", "VekorvError", "VekorvWarning", "NotFoundError", "NoAccessError",
           "NoChannelError", "ClosedError", "Error", "UNDEFINED", "date_of", "host_counts", "text",
           "catalog"]
