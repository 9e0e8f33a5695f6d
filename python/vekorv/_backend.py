"""Measurements in the xarray world: a channel's values as a lazy array, and the backend engine
"vekorv" (registered through the package's "xarray.backends" entry point), so that

    xr.open_dataset("run.dat", engine="vekorv")
    xr.open_mfdataset("runs/*.dat", engine="vekorv")

give the dataset Measurement.to_xarray() gives. No value is read until one is indexed or
computed; then only the range asked for is read through the driver (with dask, chunk by chunk).
"""
import os
import threading
from typing import Any, Iterable, Optional, Union

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

# Values per dask chunk that the backend proposes (open_dataset(chunks={}), open_mfdataset):
# 16 of the netCDF export's chunks, 8 MiB of float64.
PREFERRED_CHUNK = 1 << 20


class ChannelArray(BackendArray):
    """The values of one channel as xarray reads a lazy array: float64, NaN where the channel
    has no value, as long as the header claims (NaN after what a short data file holds).

    It holds the channel and, for when that channel's tree is closed (or the array is pickled
    into another process), the channel's persistent key: a closed tree's values are read
    through a tree of the array's own, opened over the key's root on the first read."""

    def __init__(self, channel, length):
        self.shape = (int(length),)
        self.dtype = np.dtype(np.float64)
        self._channel = channel
        self._key = channel.key()
        undefined = channel._tree.undefined
        self._novalue = None if undefined == 1.1111111e300 else undefined
        self._lock = threading.Lock()

    def __getstate__(self):
        return {"shape": self.shape, "dtype": self.dtype, "_key": self._key,
                "_novalue": self._novalue}

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._channel = None
        self._lock = threading.Lock()

    def _live_channel(self):
        with self._lock:
            ch = self._channel
            if ch is None or ch._tree.closed:
                from ._tree import resolve

                ch = self._channel = resolve(self._key, novalue=self._novalue)
            return ch

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key):
        """The values of a tuple of one int or slice, as numpy indexes them."""
        (k,) = key
        n = self.shape[0]
        if isinstance(k, slice):
            start, stop, step = k.indices(n)
            if step < 0:  # read forwards, then turn round
                count = len(range(start, stop, step))
                if count == 0:
                    return np.empty(0, np.float64)
                first = start + (count - 1) * step
                return self._range(first, count, -step)[::-1].copy()
            return self._range(start, len(range(start, stop, step)), step)
        i = int(k)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError("index %d is out of bounds for a channel of %d values" % (k, n))
        return self._range(i, 1, 1)[0]

    def _range(self, start, count, step):
        """count values from start, step apart, NaN for those beyond what the data file holds."""
        if count <= 0:
            return np.empty(0, np.float64)
        ch = self._live_channel()
        if start >= (ch.length or 0):
            a = np.empty(0, np.float64)
        else:
            a = np.asarray(ch.values(start, (count - 1) * step + 1, undefined="nan", step=step,
                                     _stacklevel=5), dtype=np.float64)
        if len(a) < count:  # a data file that holds fewer values than the header claims
            a = np.concatenate([a, np.full(count - len(a), np.nan)])
        return a


def lazy_values(channel, length):
    """A channel's values as the lazy data of an xarray.Variable that keeps what it has read
    once it is loaded, as the arrays of a backend are kept."""
    return indexing.MemoryCachedArray(
        indexing.CopyOnWriteArray(indexing.LazilyIndexedArray(ChannelArray(channel, length))))


class VekorvBackendEntrypoint(BackendEntrypoint):
    """xr.open_dataset(PATH, engine="vekorv"): the measurement of one DAT file, laid out as
    Measurement.to_xarray() lays it out, values read lazily. The dataset holds a tree of its
    own over the file, closed by Dataset.close().

    novalue: the value that stands for a missing value (as for vekorv.open);
    library_dir: the folder of the driver libraries (as for vekorv.open)."""

    description = "DAT measurements through the VekORV driver"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "novalue", "library_dir")

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return isinstance(path, str) and path.lower().endswith(".dat")

    def open_dataset(self, filename_or_obj: Union[str, "os.PathLike[str]"], *,
                     drop_variables: Union[str, Iterable[str], None] = None,
                     novalue: Optional[float] = None,
                     library_dir: Union[str, "os.PathLike[str]", None] = None) -> xr.Dataset:
        from . import _xarray
        from ._tree import Tree

        path = os.fspath(filename_or_obj)
        tree = Tree([path], novalue=novalue, library_dir=library_dir)
        try:
            ds = _xarray.dataset(tree.measurement(path))
            if drop_variables is not None:
                ds = ds.drop_vars(drop_variables, errors="ignore")
            for var in ds.variables.values():
                if var.ndim == 1:
                    var.encoding["preferred_chunks"] = {
                        var.dims[0]: min(PREFERRED_CHUNK, max(var.shape[0], 1))}
        except BaseException:
            tree.close()
            raise
        ds.set_close(tree.close)
        return ds

