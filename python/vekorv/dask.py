"""Archives of measurements on dask: many measurements read in parallel, each in a worker
process through that process's own driver.

    import vekorv, vekorv.dask
    cat = vekorv.catalog(["/archive/2026-11"])                  # headers only
    runs = cat[cat.channel == "Torque"]
    peaks = vekorv.dask.map_measurements(lambda m: m.channels["Torque"].values().max(), runs)

The driver takes one call at a time, and what it hands out lives in one process. So every task
carries plain data (the roots, the persistent key of a DAT file, the channels and the range it
wants) and never a driver object; each worker process opens one driver for the roots it is
given, keeps it for the tasks that follow and closes it when the process ends. A task gives
back numbers and frames that own their memory, so nothing the host lent stays alive in a
worker between tasks.

It works with a dask.distributed Client (a LocalCluster of processes or any cluster whose
workers see the same files) and, without one, with dask's process scheduler.
"""
import atexit
import collections
import io
import os
import pickle
import threading
import uuid

import numpy as np
import pandas as pd

from . import _catalog, _tree
from ._native import VekorvError

__all__ = ["read", "map_measurements", "Result", "close_trees"]

# values per partition when a long channel is split into ranges
PARTITION_SIZE = 4_000_000
# tasks of map_measurements per worker, each a batch of measurements
BATCHES_PER_WORKER = 4


class Result(collections.namedtuple("Result", "root path key value error")):
    """What map_measurements gives for one measurement: its root and path below it, the DAT
    file's persistent key, the value func returned, and error, the failure line when the
    measurement could not be read (value is then None)."""

    __slots__ = ()

    @property
    def ok(self):
        return self.error is None


# ---- in each worker process ----

# (roots, options, call) -> Tree, the latest used last. A call of read or map_measurements has
# its own tree in each process, opened by its first task there and used by the rest, so a later
# call reads the headers anew.
_trees = collections.OrderedDict()
_KEEP = 4  # trees kept per process; an older one is closed
# One task at a time uses the process's driver, whatever threads the worker runs tasks in.
_lock = threading.RLock()


def _open_tree(roots, options, call):
    key = (roots, options, call)
    tree = _trees.get(key)
    if tree is None:
        tree = _tree.open(list(roots), **dict(options))
        _trees[key] = tree
        while len(_trees) > _KEEP:
            _trees.popitem(last=False)[1].close()
    else:
        _trees.move_to_end(key)
    return tree


def close_trees():
    """Closes the drivers this process opened for tasks; returns how many there were. Runs by
    itself when the process ends; client.run(vekorv.dask.close_trees) runs it on every worker."""
    with _lock:
        n = len(_trees)
        while _trees:
            _trees.popitem()[1].close()
        return n


def _forget_after_fork():
    # A forked child must not close or use the parent's drivers.
    _trees.clear()


atexit.register(close_trees)
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_after_fork)


class _Plain(pickle.Pickler):
    """Pickles a text of the driver (a str that keeps its bytes) as the plain text it shows."""

    def reducer_override(self, obj):
        if isinstance(obj, str) and type(obj) is not str:
            return str, (str(obj),)
        return NotImplemented


def _detach(value):
    """The value as a copy that owns all its memory (an array over the host's memory, which
    the worker would keep alive while it holds the result, becomes an array of its own), its
    texts plain ones."""
    try:
        out = io.BytesIO()
        _Plain(out, protocol=pickle.HIGHEST_PROTOCOL).dump(value)
        return pickle.loads(out.getvalue())
    except Exception as e:
        raise TypeError("func must return data that leaves the worker (numbers, arrays, frames, "
                        "texts), not objects of the measurement: %s" % e) from None


def _measurement(tree, root, path, file_key):
    """(measurement, None), or (None, the failure line) when it cannot be read."""
    try:
        entry = tree.resolve(file_key)
    except VekorvError as e:
        return None, "%s: %s" % (os.path.join(root, path), e)
    try:
        return entry.measurement(), None
    except VekorvError:
        label = os.path.join(root, path) if os.path.isdir(root) else root
        return None, _catalog.measurement_error(tree, entry._ref, label, file_key)


def _map_one(func, task):
    roots, options, call, root, path, file_key = task
    with _lock:
        tree = _open_tree(roots, options, call)
        m, error = _measurement(tree, root, path, file_key)
        if m is None:
            return Result(root, path, file_key, None, error)
        try:
            value = _detach(func(m))
        except VekorvError as e:
            return Result(root, path, file_key, None, str(e))
        finally:
            del m
    return Result(root, path, file_key, value, None)


def _map_batch(func, batch):
    """func on each measurement of a batch, one Result each in the batch's order. A batch is a
    task: the scheduler sees a few per worker instead of one per measurement, and the tasks of
    a worker that dies are redone whole elsewhere."""
    roots, options, call, measurements = batch
    return [_map_one(func, (roots, options, call, root, path, file_key))
            for root, path, file_key in measurements]


def _undefined_as(undefined):
    if isinstance(undefined, str):
        if undefined.lower() == "nan":
            return np.nan
        if undefined.lower() == "raw":
            return None
        raise ValueError('undefined must be "nan", "raw" or a number')
    return float(undefined)


def _read_piece(task):
    """One partition: the channels of one measurement from value start up to stop."""
    roots, options, call, root, path, file_key, columns, start, stop, undefined = task
    with _lock:
        tree = _open_tree(roots, options, call)
        m, error = _measurement(tree, root, path, file_key)
        arrays = {}
        if m is not None:
            try:
                for name in columns:
                    if name not in m.channels:
                        continue
                    ch = m.channels[name]
                    if start >= ch.length:
                        continue
                    # Replacing the undefined value by itself keeps the driver's value.
                    a = np.array(ch.values(start, stop - start, undefined=tree.undefined),
                                 dtype=np.float64)
                    if undefined is not None:
                        u = tree.undefined
                        np.putmask(a, np.isnan(a) if u != u else a == u, undefined)
                    arrays[name] = a
            except VekorvError as e:
                error, arrays = str(e), {}
            finally:
                del m
    n = max((a.size for a in arrays.values()), default=0)
    if error is not None:
        n = 1
    data = {"path": pd.Categorical.from_codes(np.zeros(n, dtype=np.int8), categories=[path])}
    for name in columns:
        a = arrays.get(name)
        if a is None or a.size < n:
            full = np.full(n, np.nan)
            if a is not None:
                full[:a.size] = a
            a = full
        data[name] = a
    data["error"] = pd.Categorical([error] * n) if error is not None else \
        pd.Categorical.from_codes(np.full(n, -1, dtype=np.int8), categories=[])
    index = pd.RangeIndex(start, start + n, name="value")
    return pd.DataFrame(data, index=index)


# ---- in the process that asks ----

def _as_catalog(source, options):
    """The catalogue and the tree options of what the caller gave: catalogue rows as they are
    (the options they were made with, overridden by those given), or roots to catalogue."""
    given = {k: v for k, v in options.items() if v is not None}
    if isinstance(source, pd.DataFrame):
        made = dict(source.attrs.get("vekorv", {}))
        made.update(given)
        return source, made
    if isinstance(source, pd.Series):  # one row
        return source.to_frame().T, given
    return _catalog.catalog(source, **given), given


def _options_key(options):
    return tuple(sorted((k, v if not isinstance(v, list) else tuple(v))
                        for k, v in options.items() if v is not None))


def _measurements(cat):
    """(root, path, file key, rows) per measurement, in the catalogue's order."""
    groups = collections.OrderedDict()
    for row in cat.itertuples(index=False):
        key = (row.root, row.path, row.file_key)
        groups.setdefault(key, []).append(row)
    return [(root, path, fkey, rows) for (root, path, fkey), rows in groups.items()]


def _measurement_keys(cat):
    """(root, path, file key) of each measurement once, in the catalogue's order: what
    _measurements gives without the rows, from the three columns alone, so a large catalogue
    costs the caller next to nothing before the tasks start."""
    return list(dict.fromkeys(zip(cat["root"].tolist(), cat["path"].tolist(),
                                  cat["file_key"].tolist())))


def _workers(client):
    """How many tasks run at once: the threads of the client's workers, or the processes of
    dask's process scheduler."""
    if client is not None:
        try:
            workers = client.scheduler_info().get("workers", {})
            return max(1, sum(int(w.get("nthreads", 1)) for w in workers.values()))
        except Exception:  # a cluster that does not tell: as many batches as for one
            return 1
    import dask

    return max(1, int(dask.config.get("num_workers", None) or os.cpu_count() or 1))


def _batches(items, workers):
    """The items in BATCHES_PER_WORKER batches per worker (fewer when there are fewer items),
    of equal size but for the last, in order: enough batches that a worker done early takes
    another while the rest finish, few enough that the scheduler's cost per task is small
    against the work of a batch."""
    count = max(1, min(len(items), workers * BATCHES_PER_WORKER))
    size = -(-len(items) // count)
    return [items[i:i + size] for i in range(0, len(items), size)]


def read(catalog_rows_or_roots, channels=None, undefined="nan", partition_size=PARTITION_SIZE,
         novalue=None, file_wildcards=None, dir_wildcards=None):
    """A dask DataFrame of the values of many measurements, one partition per measurement (a
    measurement longer than partition_size values in ranges of that many), each read in a
    worker through the driver.

    catalog_rows_or_roots: rows of vekorv.catalog (all of them or a selection), or roots to
    catalogue first. channels: the channel names to read; by default the channels of the rows
    given. Columns: "path" (the measurement's path below its root, a categorical), one float64
    column per channel (NaN where a measurement lacks the channel or a shorter channel ends),
    and "error" (a categorical: the failure line in the one row of a measurement that could not
    be read, else missing). The index is the value's position in its measurement, from 0.
    undefined: "nan" (default), "raw" (the driver's value) or a number for undefined values.

    The frame computes where dask's scheduler runs it: under a dask.distributed Client on its
    cluster, else give compute(scheduler="processes"); the threaded scheduler reads correctly,
    but one task at a time, as the process has one driver.
    """
    import dask.dataframe as dd

    options = {"novalue": novalue, "file_wildcards": file_wildcards,
               "dir_wildcards": dir_wildcards}
    cat, options = _as_catalog(catalog_rows_or_roots, options)
    if partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    replace = _undefined_as(undefined)
    if channels is None:
        channels = list(dict.fromkeys(c for c in cat["channel"] if isinstance(c, str)))
    elif isinstance(channels, str):
        channels = [channels]
    columns = tuple(channels)
    for reserved in ("path", "error"):
        if reserved in columns:
            raise ValueError("a channel named %r would take the place of the column %r"
                             % (reserved, reserved))
    groups = _measurements(cat)
    roots = tuple(dict.fromkeys(root for root, _, _, _ in groups))
    okey = _options_key(options)
    call = uuid.uuid4().hex
    pieces = []
    for root, path, fkey, rows in groups:
        lengths = [int(r.length) for r in rows
                   if r.channel in columns and not pd.isna(r.length)]
        length = max(lengths, default=0)
        for start in range(0, max(length, 1), partition_size):
            pieces.append((roots, okey, call, root, path, fkey, columns, start,
                          max(min(start + partition_size, length), start), replace))
    # Each partition names its own path and error among the categories: the frame's are
    # known once it is computed.
    unknown = pd.Categorical([], categories=[dd.utils.UNKNOWN_CATEGORIES])
    meta = pd.DataFrame({"path": unknown, **{c: np.empty(0) for c in columns},
                         "error": unknown},
                        index=pd.RangeIndex(0, 0, name="value"))
    if not pieces:
        return dd.from_pandas(meta.iloc[:0], npartitions=1)
    return dd.from_map(_read_piece, pieces, meta=meta, enforce_metadata=False,
                       label="vekorv-read")


def map_measurements(func, roots_or_catalog, client=None, novalue=None, file_wildcards=None,
                     dir_wildcards=None):
    """func(measurement) for every measurement, each called in a worker on the measurement
    that worker's driver opened; one Result per measurement, in the catalogue's order.

    roots_or_catalog: roots to catalogue, or rows of vekorv.catalog (each measurement once,
    however many of its channels the rows name). client: a dask.distributed Client; without
    one, dask's process scheduler runs the tasks. func must return data (numbers, arrays,
    frames, texts), not objects of the measurement. A measurement that cannot be read, or whose
    reading fails inside func, gives a Result with its error instead of failing the whole
    computation; any other exception of func fails it. The measurements go to the workers in
    BATCHES_PER_WORKER batches per worker, a task each; the batch of a worker that dies is
    redone whole on another.
    """
    import dask

    options = {"novalue": novalue, "file_wildcards": file_wildcards,
               "dir_wildcards": dir_wildcards}
    cat, options = _as_catalog(roots_or_catalog, options)
    measurements = _measurement_keys(cat)
    roots = tuple(dict.fromkeys(root for root, _, _ in measurements))
    okey = _options_key(options)
    # Every call reads anew: keys of its own, so a cluster never hands back what an earlier
    # call computed, and trees of its own in the workers (the files may have changed since).
    call = uuid.uuid4().hex
    if not measurements:
        return []
    batches = _batches(measurements, _workers(client))
    tasks = [dask.delayed(_map_batch, pure=False)(func, (roots, okey, call, batch),
                                                 dask_key_name="vekorv-map-%s-%d" % (call, i))
             for i, batch in enumerate(batches)]
    if client is not None:
        done = client.gather(client.compute(tasks))
    else:
        done = dask.compute(*tasks, scheduler="processes")
    return [result for batch in done for result in batch]
