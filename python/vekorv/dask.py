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
import warnings

import numpy as np
import pandas as pd

from . import _catalog, _tree
from ._native import VekorvError, VekorvWarning
from ._opener import Opener

__all__ = ["read", "map_measurements", "Result", "close_trees", "held_references"]

# values per partition when a long channel is split into ranges
PARTITION_SIZE = 4_000_000
# tasks of map_measurements per worker, each a batch of measurements
BATCHES_PER_WORKER = 4


class Result(collections.namedtuple("Result", "root path key value error warnings",
                                    defaults=((),))):
    """What map_measurements gives for one measurement: its root and path below it, the DAT
    file's persistent key, the value func returned, error, the failure line when the
    measurement could not be read (value is then None), and warnings, the lines of what the
    reading said but did not fail on (a data file shorter than its header claims, a measurement
    that changed since the catalogue was made)."""

    __slots__ = ()

    @property
    def ok(self):
        return self.error is None


# ---- in each worker process ----

# (roots, options, call) -> (Tree, Opener), the latest used last. A call of read or map_measurements has
# its own tree in each process, opened by its first task there and used by the rest, so a later
# call reads the headers anew.
_trees = collections.OrderedDict()
_KEEP = 4  # trees kept per process; an older one is closed
# One task at a time uses the process's driver, whatever threads the worker runs tasks in.
_lock = threading.RLock()


class _Held(list):
    """[tree, opener] of a call, and the files the measurements it opened hold open."""

    opened = 0


def _close(held):
    tree, opener = held
    opener.close()
    tree.close()


def _open_tree(roots, options, call):
    """The tree of a call in this process and the opener of its file keys, which keeps the
    listings of the folders it walked for the call's later tasks. A driver keeps every
    measurement it opened, with its data files, until it is closed: once they hold half the
    files the process may open, the call goes on in a new tree."""
    key = (roots, options, call)
    held = _trees.get(key)
    if held is not None and held.opened >= _catalog.open_file_budget():
        _close(_trees.pop(key))
        held = None
    if held is None:
        tree = _tree.open(list(roots), **dict(options))
        held = _trees[key] = _Held((tree, Opener(tree)))
        while len(_trees) > _KEEP:
            _close(_trees.popitem(last=False)[1])
    else:
        _trees.move_to_end(key)
    return held


def close_trees():
    """Closes the drivers this process opened for tasks; returns how many there were. Runs by
    itself when the process ends; client.run(vekorv.dask.close_trees) runs it on every worker."""
    with _lock:
        n = len(_trees)
        while _trees:
            _close(_trees.popitem()[1])
        return n


def held_references():
    """The driver's references the openers of this process's trees hold (the listings they
    keep); the rest of what the host lent is given back after every task."""
    with _lock:
        return sum(opener.held() for _, opener in _trees.values())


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


def _measurement(held, root, path, file_key):
    """(measurement, None), or (None, the failure line) when it cannot be read."""
    tree, opener = held
    try:
        entry = opener.entry(file_key)
    except VekorvError as e:
        return None, "%s: %s" % (os.path.join(root, path), e)
    held.opened += 1  # the header; its data files as its channels are seen
    try:
        m = entry.measurement()
    except VekorvError:
        label = os.path.join(root, path) if os.path.isdir(root) else root
        return None, _catalog.measurement_error(tree, entry._ref, label, file_key)
    held.opened += len(m.channels)  # at most one data file each
    return m, None


def _label(root, path):
    return os.path.join(root, path) if os.path.isdir(root) else root


def _changes(m, root, path, snapshot):
    """What differs between a measurement and its catalogue rows: the channels they name (gone,
    or of another length), the data files' and the header's sizes and times."""
    if snapshot is None:
        return []
    header, channels = snapshot
    out, data_files = [], set()
    for name, length, data, size, modified in channels:
        if name not in m.channels:
            out.append("the channel %s is no longer there (it has %s)" % (
                name, ", ".join(m.channels.names()) or "no channels"))
            continue
        now = m.channels[name].length
        if length is not None and now != length:
            out.append("%s has %d values, the catalogue %d" % (name, now, length))
        if data is not None and data not in data_files:
            data_files.add(data)
            if _catalog._stat(os.fsencode(data)) != (size, modified):
                out.append("the data file %s changed" % data)
    if not out and header is not None and header[0] is not None:
        if _catalog._stat(os.fsencode(_label(root, path))) != header:
            out.append("the header changed (its channels and lengths are the same)")
    return ["%s: changed since the catalogue: %s" % (_label(root, path), "; ".join(out))] \
        if out else []


class _Said:
    """Collects the VekorvWarnings said within it (a short data file), as lines; other
    warnings go on as usual."""

    def __enter__(self):
        self._catch = warnings.catch_warnings(record=True)
        self._caught = self._catch.__enter__()
        warnings.simplefilter("always", VekorvWarning)
        self.lines = []
        return self

    def __exit__(self, *exc):
        caught = list(self._caught)
        self._catch.__exit__(*exc)
        for w in caught:
            if issubclass(w.category, VekorvWarning):
                line = str(w.message)
                if line not in self.lines:
                    self.lines.append(line)
            else:
                warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
        return False


def _map_one(func, task):
    roots, options, call, root, path, file_key, snapshot, on_change = task
    with _lock:
        held = _open_tree(roots, options, call)
        m, error = _measurement(held, root, path, file_key)
        if m is None:
            return Result(root, path, file_key, None, error)
        try:
            changed = _changes(m, root, path, snapshot)
            if changed and on_change == "error":
                return Result(root, path, file_key, None, changed[0])
            with _Said() as said:
                value = _detach(func(m))
        except VekorvError as e:
            return Result(root, path, file_key, None, str(e), tuple(changed))
        finally:
            del m
    return Result(root, path, file_key, value, None, tuple(changed + said.lines))


def _map_batch(func, batch):
    """func on each measurement of a batch, one Result each in the batch's order. A batch is a
    task: the scheduler sees a few per worker instead of one per measurement, and the tasks of
    a worker that dies are redone whole elsewhere."""
    roots, options, call, on_change, measurements = batch
    return [_map_one(func, (roots, options, call, root, path, file_key, snapshot, on_change))
            for root, path, file_key, snapshot in measurements]


def _undefined_as(undefined):
    if isinstance(undefined, str):
        if undefined.lower() == "nan":
            return np.nan
        if undefined.lower() == "raw":
            return None
        raise ValueError('undefined must be "nan", "raw" or a number')
    return float(undefined)


def _categorical(text, n):
    return pd.Categorical([text] * n) if text is not None else \
        pd.Categorical.from_codes(np.full(n, -1, dtype=np.int8), categories=[])


def _read_piece(task):
    """One partition: the channels of one measurement from value start up to stop (the last
    partition of a measurement up to its end as the file holds it now)."""
    (roots, options, call, root, path, file_key, columns, start, stop, last, undefined,
     snapshot, on_change) = task
    warning = None
    with _lock:
        held = _open_tree(roots, options, call)
        tree = held[0]
        m, error = _measurement(held, root, path, file_key)
        arrays = {}
        if m is not None:
            try:
                said = []
                changed = _changes(m, root, path, snapshot)
                if changed and on_change == "error":
                    error = changed[0]
                else:
                    with _Said() as said_here:
                        for name in columns:
                            if name not in m.channels:
                                continue
                            ch = m.channels[name]
                            end = max(stop, ch.length) if last else stop
                            if start >= ch.length or end <= start:
                                continue
                            # Replacing the undefined value by itself keeps the driver's value.
                            a = np.array(ch.values(start, min(end, ch.length) - start,
                                                   undefined=tree.undefined), dtype=np.float64)
                            if undefined is not None:
                                u = tree.undefined
                                np.putmask(a, np.isnan(a) if u != u else a == u, undefined)
                            arrays[name] = a
                    said = said_here.lines
                lines = changed + said
                warning = "; ".join(lines) if lines else None
            except VekorvError as e:
                error, arrays = str(e), {}
            finally:
                del m
    n = max((a.size for a in arrays.values()), default=0)
    if error is not None:
        n, warning = 1, None
    elif warning is not None and n == 0:
        n = 1  # a row to say it in
    data = {"path": pd.Categorical.from_codes(np.zeros(n, dtype=np.int8), categories=[path])}
    for name in columns:
        a = arrays.get(name)
        if a is None or a.size < n:
            full = np.full(n, np.nan)
            if a is not None:
                full[:a.size] = a
            a = full
        data[name] = a
    data["error"] = _categorical(error, n)
    data["warning"] = _categorical(warning, n)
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


def _int(v):
    return None if v is None or pd.isna(v) else int(v)


def _ns(v):
    return None if v is None or pd.isna(v) else int(pd.Timestamp(v).value)


def _snapshot(rows):
    """What the catalogue rows of one measurement say of it, for the workers to compare: the
    header's (size, time) and (name, length, data file, size, time) of each channel named."""
    first = rows[0]
    if not hasattr(first, "header_size"):  # a catalogue of an earlier version
        return None
    header = (_int(first.header_size), _ns(first.header_modified))
    channels = tuple((r.channel, _int(r.length), r.data_file if isinstance(r.data_file, str)
                      else None, _int(r.data_size), _ns(r.data_modified))
                     for r in rows if isinstance(r.channel, str))
    return header, channels


def _on_change(on_change):
    if on_change not in ("warn", "error"):
        raise ValueError('on_change must be "warn" or "error", not %r' % (on_change,))
    return on_change


def _measurement_keys(cat):
    """(root, path, file key) of each measurement once, in the catalogue's order: what
    _measurements gives without the rows, from the three columns alone, so a large catalogue
    costs the caller next to nothing before the tasks start."""
    keys = list(dict.fromkeys(zip(cat["root"].tolist(), cat["path"].tolist(),
                                  cat["file_key"].tolist())))
    if "header_size" not in cat.columns:
        return [k + (None,) for k in keys]
    rows = collections.defaultdict(list)
    for r in cat.itertuples(index=False):
        rows[r.file_key].append(r)
    return [k + (_snapshot(rows[k[2]]),) for k in keys]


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
         novalue=None, file_wildcards=None, dir_wildcards=None, on_change="warn"):
    """A dask DataFrame of the values of many measurements, one partition per measurement (a
    measurement longer than partition_size values in ranges of that many), each read in a
    worker through the driver.

    catalog_rows_or_roots: rows of vekorv.catalog (all of them or a selection), or roots to
    catalogue first. channels: the channel names to read; by default the channels of the rows
    given. Columns: "path" (the measurement's path below its root, a categorical), one float64
    column per channel (NaN where a measurement lacks the channel or a shorter channel ends),
    "error" (a categorical: the failure line in the one row of a measurement that could not
    be read, else missing) and "warning" (a categorical: what the reading said but did not fail
    on, in every row of the partition). The index is the value's position in its measurement,
    from 0. undefined: "nan" (default), "raw" (the driver's value) or a number for undefined
    values.

    Each partition compares the measurement with its catalogue rows (the channels named and
    their lengths, the header's and the data files' sizes and times). When it changed since
    the catalogue was made, on_change="warn" (default) reads what the file holds now (a channel
    that grew to its new end) and says what changed in "warning"; on_change="error" gives the
    partition one row with that line in "error" instead. A data file shorter than its header
    claims gives what it holds, and says so in "warning".

    The frame computes where dask's scheduler runs it: under a dask.distributed Client on its
    cluster, else give compute(scheduler="processes"); the threaded scheduler reads correctly,
    but one task at a time, as the process has one driver.
    """
    import dask.dataframe as dd

    options = {"novalue": novalue, "file_wildcards": file_wildcards,
               "dir_wildcards": dir_wildcards}
    on_change = _on_change(on_change)
    cat, options = _as_catalog(catalog_rows_or_roots, options)
    if partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    replace = _undefined_as(undefined)
    if channels is None:
        channels = list(dict.fromkeys(c for c in cat["channel"] if isinstance(c, str)))
    elif isinstance(channels, str):
        channels = [channels]
    columns = tuple(channels)
    for reserved in ("path", "error", "warning"):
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
        snapshot = _snapshot(rows)
        starts = range(0, max(length, 1), partition_size)
        for start in starts:
            pieces.append((roots, okey, call, root, path, fkey, columns, start,
                           max(min(start + partition_size, length), start), start == starts[-1],
                           replace, snapshot, on_change))
    # Each partition names its own path and error among the categories: the frame's are
    # known once it is computed.
    unknown = pd.Categorical([], categories=[dd.utils.UNKNOWN_CATEGORIES])
    meta = pd.DataFrame({"path": unknown, **{c: np.empty(0) for c in columns},
                         "error": unknown, "warning": unknown},
                        index=pd.RangeIndex(0, 0, name="value"))
    if not pieces:
        return dd.from_pandas(meta.iloc[:0], npartitions=1)
    return dd.from_map(_read_piece, pieces, meta=meta, enforce_metadata=False,
                       label="vekorv-read")


def map_measurements(func, roots_or_catalog, client=None, novalue=None, file_wildcards=None,
                     dir_wildcards=None, on_change="warn"):
    """func(measurement) for every measurement, each called in a worker on the measurement
    that worker's driver opened; one Result per measurement, in the catalogue's order.

    roots_or_catalog: roots to catalogue, or rows of vekorv.catalog (each measurement once,
    however many of its channels the rows name). client: a dask.distributed Client; without
    one, dask's process scheduler runs the tasks. func must return data (numbers, arrays,
    frames, texts), not objects of the measurement. A measurement that cannot be read, or whose
    reading fails inside func, gives a Result with its error instead of failing the whole
    computation; any other exception of func fails it. A measurement that changed since the
    catalogue was made (as read compares it) is given to func as it is now, with what changed
    in the Result's warnings (on_change="warn", default), or gives a Result with that line as
    its error (on_change="error"); a data file shorter than its header claims is in warnings
    too. The measurements go to the workers in
    BATCHES_PER_WORKER batches per worker, a task each; the batch of a worker that dies is
    redone whole on another.
    """
    import dask

    options = {"novalue": novalue, "file_wildcards": file_wildcards,
               "dir_wildcards": dir_wildcards}
    on_change = _on_change(on_change)
    cat, options = _as_catalog(roots_or_catalog, options)
    measurements = _measurement_keys(cat)
    roots = tuple(dict.fromkeys(root for root, _, _, _ in measurements))
    okey = _options_key(options)
    # Every call reads anew: keys of its own, so a cluster never hands back what an earlier
    # call computed, and trees of its own in the workers (the files may have changed since).
    call = uuid.uuid4().hex
    if not measurements:
        return []
    batches = _batches(measurements, _workers(client))
    tasks = [dask.delayed(_map_batch, pure=False)(func, (roots, okey, call, on_change, batch),
                                                 dask_key_name="vekorv-map-%s-%d" % (call, i))
             for i, batch in enumerate(batches)]
    if client is not None:
        done = client.gather(client.compute(tasks))
    else:
        done = dask.compute(*tasks, scheduler="processes")
    return [result for batch in done for result in batch]
