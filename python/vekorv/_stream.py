"""Writing many datasets into the groups of one netCDF-4 file, the file opened once, so that a
group holds what Dataset.to_netcdf(group=...) writes.

The values are written after the variables of many groups are defined: every switch from
defining to writing makes the netCDF library write the metadata of the whole file again, so
a write per variable would cost time in proportion to the file's size each.

A dataset of one-dimensional float64 variables whose encoding and attributes leave nothing for
xarray's CF encoders to do (what the measurements give) is defined with netCDF4 directly, with
the arguments xarray's netCDF4 store passes, and its values are read through the driver only
when they are written, in ranges of RANGE values (whole netCDF chunks): memory stays small
whatever the length, and no value is loaded before the file needs it. Any other dataset goes
through xarray's own netCDF4 store; its loaded values are held back up to HELD bytes, and a
long variable goes in ranges through dask when dask is present."""
import os

import numpy as np

# Values per range of a long variable: 16 chunks of 65536 values, 8 MiB of float64.
RANGE = 1 << 20
# Bytes of loaded values held back before they are written.
HELD = 64 << 20


def _has_dask():
    try:
        import dask.array  # noqa: F401
    except ImportError:
        return False
    return True


def _is_dask(a):
    return type(a).__module__.startswith("dask.")


# What the direct definition of a variable writes from its encoding; anything else in it goes
# through xarray's store.
_PLAIN_ENCODING = {"_FillValue", "chunksizes", "dtype", "zlib", "complevel", "shuffle"}
# Attributes that xarray's CF encoders act on.
_CF_ATTRIBUTES = {"_FillValue", "missing_value", "scale_factor", "add_offset", "_Unsigned",
                  "calendar", "coordinates"}


def _plain(ds, encoding):
    """True when xarray's CF encoding would change nothing in ds: every variable one-dimensional,
    float64, not empty, with an encoding that _define writes, and every coordinate a dimension's
    own."""
    for name, var in ds.variables.items():
        enc = encoding.get(name, {})
        if var.ndim != 1 or var.dtype != np.float64 or var.shape[0] == 0:
            return False
        if set(enc) - _PLAIN_ENCODING or np.dtype(enc.get("dtype", "float64")) != np.float64:
            return False
        if set(var.attrs) & _CF_ATTRIBUTES or set(var.encoding) - {"preferred_chunks"} - \
                _PLAIN_ENCODING:
            return False
    return all(name in ds.dims for name in ds.coords)


class _HeldWrites:
    """The writer xarray's store hands each variable's values to: they are kept, with their
    targets, until write(). lazy() adds a variable whose values are read when written."""

    def __init__(self):
        self.pending = []
        self.bytes = 0

    def lazy(self, variable, target):
        self.pending.append((variable, target, "lazy"))

    def add(self, source, target, region=None):
        self.pending.append((source, target, region))
        if not _is_dask(source):
            self.bytes += getattr(source, "nbytes", 0)

    def write(self):
        from xarray.backends.common import ArrayWriter

        _write_ranges([(source, target) for source, target, region in self.pending
                       if region == "lazy"])
        ranges = ArrayWriter()
        for source, target, region in self.pending:
            if region == "lazy":
                continue
            if _is_dask(source):
                ranges.add(source, target, region)
            elif region:
                target[region] = source
            else:
                target[...] = source
        self.pending, self.bytes = [], 0
        if ranges.sources:
            import dask

            # The ranges one after the other in this thread, as the driver reads them.
            with dask.config.set(scheduler="synchronous"):
                ranges.sync()


def _write_ranges(pairs):
    """The values of each (variable, netCDF variable) pair, range by range, each range read
    through the driver just before it is written."""
    for source, target in pairs:
        for first in range(0, source.shape[0], RANGE):
            values = source[first:first + RANGE].values
            target[first:first + len(values)] = values
            del values


class GroupWriter:
    """One netCDF-4 file made anew (its root group's attributes given), and write(ds, group,
    encoding) for each group. Use it as a context manager; close() writes what is held back and
    closes the file."""

    def __init__(self, path, attrs):
        import netCDF4
        import xarray as xr

        self._nc = netCDF4.Dataset(os.fspath(path), mode="w", format="NETCDF4")
        self._held = _HeldWrites()
        self._ranges = _has_dask()
        try:
            self._store(self._nc, xr.Dataset(attrs=dict(attrs)), {})
        except BaseException:
            self._nc.close()
            raise

    def write(self, ds, group, encoding):
        """ds into the group at the path group ("a/b.dat"), with the variables' encoding."""
        target = self._nc
        for piece in group.split("/"):
            target = target.groups[piece] if piece in target.groups else \
                target.createGroup(piece)
        if _plain(ds, encoding):
            self._define(target, ds, encoding)
            return
        long = {name: var.chunk({var.dims[0]: RANGE}) for name, var in ds.data_vars.items()
                if var.ndim == 1 and var.shape[0] > RANGE} if self._ranges else {}
        self._store(target, ds.assign(long) if long else ds, encoding)
        if self._held.bytes > HELD:
            self._held.write()

    def _define(self, target, ds, encoding):
        """Dimensions, attributes and variables of ds in target, as xarray's netCDF4 store makes
        them; the values are written by the held writes."""
        for dim, size in ds.dims.items():
            target.createDimension(dim, size)
        for key, value in ds.attrs.items():
            target.setncattr(key, value)
        for name, var in ds.variables.items():
            enc = encoding.get(name, {})
            nc = target.createVariable(
                varname=name, datatype=np.dtype(np.float64), dimensions=var.dims,
                zlib=enc.get("zlib", False), complevel=enc.get("complevel", 4),
                shuffle=enc.get("shuffle", True), fletcher32=False, contiguous=False,
                chunksizes=enc.get("chunksizes"), endian="native",
                least_significant_digit=None, fill_value=enc.get("_FillValue"))
            nc.setncatts(dict(var.attrs))
            nc.set_auto_maskandscale(False)
            self._held.lazy(var, nc)

    def _store(self, target, ds, encoding):
        from xarray.backends.netCDF4_ import NetCDF4DataStore

        ds.dump_to_store(NetCDF4DataStore(target), writer=self._held, encoding=encoding)

    def close(self):
        if self._nc is None:
            return
        nc, self._nc = self._nc, None
        try:
            self._held.write()
        finally:
            nc.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
