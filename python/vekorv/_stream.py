"""Writing many datasets into the groups of one netCDF-4 file, the file opened once, through
xarray's own netCDF4 store, so that a group holds what Dataset.to_netcdf(group=...) writes.

The values are written after the variables of many groups are defined: every switch from
defining to writing makes the netCDF library write the metadata of the whole file again, so
a write per variable would cost time in proportion to the file's size each. Values are held
back up to HELD bytes, then written. A long variable is not loaded whole: with dask present its
values go from the driver to the file in ranges of RANGE values (whole netCDF chunks) when it
is written, so memory stays small whatever the length; without dask it is loaded and written
in one piece."""
import os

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


class _HeldWrites:
    """The writer xarray's store hands each variable's values to: they are kept, with their
    targets, until write()."""

    def __init__(self):
        self.pending = []
        self.bytes = 0

    def add(self, source, target, region=None):
        self.pending.append((source, target, region))
        if not _is_dask(source):
            self.bytes += getattr(source, "nbytes", 0)

    def write(self):
        from xarray.backends.common import ArrayWriter

        ranges = ArrayWriter()
        for source, target, region in self.pending:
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
        long = {name: var.chunk({var.dims[0]: RANGE}) for name, var in ds.data_vars.items()
                if var.ndim == 1 and var.shape[0] > RANGE} if self._ranges else {}
        self._store(target, ds.assign(long) if long else ds, encoding)
        if self._held.bytes > HELD:
            self._held.write()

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
