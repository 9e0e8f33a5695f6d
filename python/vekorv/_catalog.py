"""The catalogue of an archive: one row per channel of every measurement below the roots, made
from the headers alone (no channel value is read).

The walk asks the driver for a dozen attributes of every channel of tens of thousands of
measurements, so it calls the exports itself with records made once and reused, rather than
through the Entry, Measurement and Channel objects, whose comfort costs a Python object and
several calls per attribute: every attribute has one record and one function of the instance
pointer, the exports take plain addresses, and a relation gives all its instances in one
request. What it reads is what those objects read.
"""
import ctypes
import datetime
import gc
import operator
import os
import struct
from ctypes import byref, c_char_p, c_double, c_int32, c_uint32, c_void_p

from . import _native, _tree, _units
from ._native import (DT_DATE, DT_DOUBLE, DT_LONG, DT_REFERENCE, DT_STRING, VALUE_BORROWED,
                      VALUE_RESERVED, DriverStatus, HostString, TypedValueRecord, VekorvError)

# The columns, in this order; the command `vekorv catalog` prints the same ones.
COLUMNS = ("root", "path", "title", "date", "channel", "number", "unit", "cf_unit", "type",
           "layout", "length", "minimum", "maximum", "key", "file_key", "error")


def _text(data, path=False):
    """A driver text as the package shows it."""
    return _native.text(data)


def _key_text(data):
    """A key of the driver as a plain text that goes back to the driver as the bytes it came
    as (os.fsencode undoes it), and that pickles to other processes as any text does."""
    return os.fsdecode(data)


def _raw(key):
    raw = getattr(key, "raw", None)
    return raw if isinstance(raw, bytes) else os.fsencode(key)


# The start of a value record: data, flags, type and count, which the driver fills when it
# delivers; and of a status record: code and the text of its message.
_RECORD = struct.Struct("PIii")
_CLEARED = bytes(_RECORD.size)
_STATUS = struct.Struct("iP")
_MESSAGE = DriverStatus.message.offset
_ZERO_CODE = bytes(4)
# Every value a relation has, in one request: the driver cuts the count to what there is.
_ALL = 0x7FFFFFFF


def _function(library, name, *argtypes):
    """An export of a library as a function object of its own whose arguments are plain
    addresses and numbers: the records' addresses are taken once, so a call converts no
    pointer objects (the Library's functions take byref() records and a lock per call)."""
    fn = library[name]  # a new function object; the Library's keeps its own argtypes
    fn.argtypes, fn.restype = argtypes, None
    return fn


def _first_string(data, n):
    return c_char_p.from_address(data).value or b""


def _first_double(data, n):
    return c_double.from_address(data).value


def _first_long(data, n):
    return c_int32.from_address(data).value


def _first_pointer(data, n):
    return c_void_p.from_address(data).value


def _all_pointers(data, n):
    return list((c_void_p * n).from_address(data))


def _first_date(data, n):
    d = (c_double * 2).from_address(data)
    return d[0], d[1]


def _first_any(data, n, t, free):
    """The first value of another type than the one the attribute has (as Values gives it);
    references where none were asked for are given back."""
    if t == DT_STRING:
        return _first_string(data, n)
    if t == DT_REFERENCE:
        for p in _all_pointers(data, n):
            if p:
                free(p)
        return None
    if t == DT_DATE:
        return _first_date(data, n)
    if t in _native._ELEMENTS:
        return _native._ELEMENTS[t].from_address(data).value
    return None


class _Reader:
    """Value requests on raw instance pointers, for the walk only: a request is a function of
    the instance pointer, made once per attribute with its record, so each of the quarter of a
    million requests of a large archive costs one call of the export, one of DaDelete and a few
    reads of the record. References come back as bare pointers, which the caller gives back with
    free(); every other host object is given back before a request returns."""

    def __init__(self, tree):
        driver = tree._live_driver()
        self.lib = lib = driver.lib
        self.handle = driver.handle.value
        self._getter = _function(lib.driver, "IndGetValues", c_void_p, c_void_p, c_void_p,
                                 c_void_p)
        self._key = _function(lib.driver, "IndGetPersistentInstanceKey", c_void_p, c_void_p,
                              c_void_p, c_void_p)
        self._delete = _function(lib.host, "DaDelete", c_int32, c_void_p)
        self._clear = _function(lib.host, "DaClearString", c_void_p)
        self.free = _function(lib.host, "DeleteToInstExIdDa", c_void_p)
        self._status_buffer = bytearray(ctypes.sizeof(DriverStatus))
        self._status = DriverStatus.from_buffer(self._status_buffer)
        self._status_address = ctypes.addressof(self._status)
        self._records = []

    def close(self):
        for buffer, record in self._records:
            self._clear(ctypes.addressof(record.name))
        self._records = []

    def request(self, attribute, decode, expected, count=1):
        """A function of an instance pointer giving decode(data, n) of the values of one
        attribute from value 1 (count of them), or None when the request fails or gives none.
        expected: the type the attribute has; a value of another type is read as it is."""
        buffer = bytearray(ctypes.sizeof(TypedValueRecord))
        record = TypedValueRecord.from_buffer(buffer)
        self.lib.DaSetString(byref(record.name), attribute.encode())
        record.start, record.requested = 1, count
        self._records.append((buffer, record))
        address = ctypes.addressof(record)
        get, handle, delete, clear, free = (self._getter, self.handle, self._delete, self._clear,
                                            self.free)
        status, status_address = self._status_buffer, self._status_address
        message_address = status_address + _MESSAGE
        unpack_status, unpack = _STATUS.unpack_from, _RECORD.unpack_from

        def request(ptr):
            buffer[:_RECORD.size] = _CLEARED
            status[:4] = _ZERO_CODE
            get(handle, ptr, address, status_address)
            code, message = unpack_status(status)
            if message:
                clear(message_address)
            data, flags, t, n = unpack(buffer)
            if not data:
                return None
            value = None
            if n > 0 and code == 0 and not flags & VALUE_RESERVED:
                value = decode(data, n) if t == expected else _first_any(data, n, t, free)
            if not flags & VALUE_BORROWED:
                delete(t, data)
            return value

        return request

    def key(self, ptr):
        """The driver's persistent key of an instance, None when it makes none."""
        k = HostString()
        self._status.code = 0
        self._key(self.handle, ptr, ctypes.addressof(k), self._status_address)
        text = ctypes.string_at(k.text) if k.text else b""
        if k.text:
            self._clear(ctypes.addressof(k))
        if self._status.message.text:
            self._clear(self._status_address + _MESSAGE)
        return _key_text(text) if self._status.code == 0 and text else None


def channel_key(file_key, channel_id, number):
    """The persistent key of channel number (from 1) of the measurement of a file key: the
    driver names a channel by the path text of its file and its number, after the entity name
    and its id (which resolution ignores)."""
    tail = _channel_key_tail(file_key)
    return None if tail is None else _key_text(
        b"ZELChannel %d %s %d" % (c_int32(channel_id).value, tail, number))


def _channel_key_tail(file_key):
    """The quoted path text of a file key, which the keys of its channels repeat."""
    raw = _raw(file_key) if file_key else b""
    quote = raw.find(b'"')
    if quote < 0 or not raw.endswith(b'"'):
        return None
    return raw[quote:]


def _date(date, time, matrix):
    """Date and time of the header as one datetime, as Measurement.date gives it."""
    d = date(matrix)
    if d is None or d == (0.0, 0.0):
        return None
    seconds, fraction = d
    if seconds % 86400 == 0:
        t = time(matrix)
        if t is not None:
            seconds += t[0]
            fraction += t[1]
    value = _tree.date_of(seconds, fraction)
    # A time of day without a date is no point in time.
    return value if isinstance(value, datetime.datetime) else None


def read_cause(tree, file_key):
    """Why the DAT reader cannot read the measurement of a file key, from the driver's named
    method "ReadCauseGet"; "" when the driver tells nothing (the measurement reads, or the
    driver does not know the method: an unknown method comes back unchanged)."""
    if not file_key:
        return ""
    return tree._live_driver().read_cause(_raw(file_key))


def measurement_error(tree, file_ref, path, file_key):
    """The failure line of a file whose measurement cannot be opened, as `vekorv tree` words
    it, with the reader's cause after it; None when it opens now."""
    try:
        found = tree._live_driver().get_values(file_ref, "measurements")
    except VekorvError as e:
        message = e.message.rstrip("\r\n")
        line = '%s: cannot read "measurements" (code %s%s)' % (
            path, e.code, ": " + message if message else "")
    else:
        if any(found.items):
            return None
        line = "%s: the file has no measurement" % path
    cause = read_cause(tree, file_key)
    return line + ": " + cause if cause and cause not in line else line


class _Borrowed:
    """An instance pointer the walk still owns, where a Ref is expected (a request on it)."""

    __slots__ = ("ptr",)

    def __init__(self, ptr):
        self.ptr = ptr


def _walk(tree, reader):
    """(root path, names below the root, file pointer, file key) of every file below the roots,
    directory by directory, files by name before subdirectories, as Tree.files walks them. The
    pointer is the walk's: valid until the next file is asked for, then given back. The file's
    key is made here from the names (the driver names a file by its root's full path, "|", and
    the names below the root joined with "\\"), saving a request per file."""
    fullpath = reader.request("fullpath", _first_string, DT_STRING)
    files = reader.request("files", _all_pointers, DT_REFERENCE, _ALL)
    children = reader.request("children", _all_pointers, DT_REFERENCE, _ALL)
    lib, free = reader.lib, reader.free
    id_offset = _native.ToInstExIdDa.id.offset
    by_name = operator.itemgetter(0)
    for kind in ("rootdir", "rootfile"):
        for root in tree._live_driver().instances(kind):
            root_raw = fullpath(root.ptr) or b""
            root_path = _text(root_raw, True)
            if kind == "rootfile":
                key = _key_text(b'rootfile %d "%s"' % (c_int32(root.id).value, root_raw)) \
                    if root_raw else None
                yield root_path, (), root.ptr, key
                continue
            seen = set()
            stack = [(root, ())]
            while stack:
                d, names = stack.pop()
                real = os.path.realpath(os.fsdecode(fullpath(d.ptr) or b""))
                if real in seen:  # a link back up the tree
                    continue
                seen.add(real)
                prefix = root_raw + b"|" + b"".join(n + b"\\" for n in names)
                # The files in one request, by the names their references carry.
                words = [w for w in files(d.ptr) or () if w]
                try:
                    for name, w in sorted(((c_char_p.from_address(w).value or b"", w)
                                           for w in words), key=by_name):
                        key = _key_text(b'file %d "%s%s"' % (
                            c_int32(c_uint32.from_address(w + id_offset).value).value, prefix,
                            name)) if root_raw else None
                        yield root_path, names + (name,), w, key
                finally:
                    for w in words:
                        free(w)
                dirs = sorted(((r.name, r) for r in (_native.Ref(lib, w)
                                                     for w in children(d.ptr) or () if w)),
                              key=by_name)
                stack.extend((c, names + (name,)) for name, c in reversed(dirs))


def rows(tree):
    """The catalogue's rows (tuples in the order of COLUMNS) of an open tree."""
    reader = _Reader(tree)
    undefined = tree.undefined
    free = reader.free
    sep = os.sep
    measurements = reader.request("measurements", _first_pointer, DT_REFERENCE)
    description = reader.request("description", _first_string, DT_STRING)
    date = reader.request("date", _first_date, DT_DATE)
    time = reader.request("time", _first_date, DT_DATE)
    quantities = reader.request("measurement_quantities", _all_pointers, DT_REFERENCE, _ALL)
    local_columns = reader.request("local_columns", _first_pointer, DT_REFERENCE)
    representation = reader.request("sequence_representation", _first_string, DT_STRING)
    minimum = reader.request("minimum", _first_double, DT_DOUBLE)
    maximum = reader.request("maximum", _first_double, DT_DOUBLE)
    unit = reader.request("unit_string", _first_string, DT_STRING)
    datatype = reader.request("chndatatype", _first_string, DT_STRING)
    storage = reader.request("storage_mode", _first_string, DT_STRING)
    length = reader.request("no_of_values", _first_long, DT_LONG)
    # The same few names, units, types and layouts over and over: each decoded once.
    texts = {None: None}

    def text(data):
        t = texts.get(data)
        if t is None and data is not None:
            t = texts[data] = _text(data)
        return t

    # A channel's name is the text of its reference's name, its id the number after the
    # reference's two texts.
    id_offset = _native.ToInstExIdDa.id.offset
    try:
        for root_path, names, f, file_key in _walk(tree, reader):
            if names:
                rel = sep.join([_text(n, True) for n in names])
            else:
                rel = os.path.basename(root_path)
            m = measurements(f)
            if not m:
                label = os.path.join(root_path, rel) if names else root_path or rel
                yield (root_path, rel, None, None, None, None, None, None, None, None, None,
                       None, None, None, file_key,
                       measurement_error(tree, _Borrowed(f), label, file_key))
                continue
            try:
                title = description(m)
                title = None if title is None else _text(title)
                when = _date(date, time, m)
                channels = quantities(m) or []
            finally:
                free(m)
            tail = _channel_key_tail(file_key)
            try:
                if not any(channels):
                    yield (root_path, rel, title, when, None, None, None, None, None, None,
                           None, None, None, None, file_key, None)
                for number, p in enumerate(channels, 1):
                    if not p:
                        continue
                    column = local_columns(p)
                    implicit = False
                    if column:
                        implicit = representation(column) == b"implicit_linear"
                        free(column)
                    lo = minimum(p)
                    hi = maximum(p)
                    key = _key_text(b"ZELChannel %d %s %d" % (
                        c_int32(c_uint32.from_address(p + id_offset).value).value, tail,
                        number)) if tail is not None else reader.key(p)
                    u = text(unit(p))
                    yield (root_path, rel, title, when,
                           text(c_char_p.from_address(p).value or b""), number, u,
                           _units.mapped_unit(u),
                           None if implicit else text(datatype(p)),
                           "implicit" if implicit else text(storage(p)), length(p),
                           None if lo is None or lo == undefined else lo,
                           None if hi is None or hi == undefined else hi, key, file_key, None)
            finally:
                for p in channels:
                    if p:
                        free(p)
    finally:
        reader.close()


def frame(records, options=None):
    """The catalogue DataFrame of rows, with the columns' types."""
    import pandas as pd

    df = pd.DataFrame.from_records(list(records), columns=list(COLUMNS))
    df["date"] = pd.to_datetime(df["date"])
    for name in ("number", "length"):
        df[name] = df[name].astype("Int64")
    for name in ("minimum", "maximum"):
        df[name] = df[name].astype("float64")
    df.attrs["vekorv"] = dict(options or {})
    return df


def catalog(roots, novalue=None, file_wildcards=None, dir_wildcards=None, library_dir=None):
    """A pandas DataFrame with one row per channel of every measurement below the roots (paths
    of folders and DAT files, as for vekorv.open), read from the headers alone:

      root      the root's full path          path      the DAT file's path below the root
      title     the header's title            date      the header's date and time (NaT: none)
      channel   the channel's name            number    its number in the measurement, from 1
      unit      its unit                      cf_unit   the unit as CF wants it (vekorv._units)
      type      the stored type (None when implicit)
      layout    "CHANNEL", "BLOCK" or "implicit"
      length    the number of values the header claims
      minimum, maximum   the header's minimum and maximum (NaN where it gives none)
      key       the channel's persistent key  file_key  the DAT file's persistent key
      error     why the measurement cannot be read (None when it reads)

    A measurement that cannot be read gets one row with its error and no channel; one without
    channels one row without a channel. Rows come directory by directory, files by name.
    """
    if not isinstance(roots, (str, bytes)):
        for root in [roots] if isinstance(roots, os.PathLike) else roots:
            path = root[0] if isinstance(root, tuple) else root
            if not os.path.exists(path):
                if hasattr(_native, "NotFoundError"):
                    raise _native.NotFoundError(path)
                raise FileNotFoundError("%s: no such file or directory" % os.fsdecode(path))
    options = {"novalue": novalue, "file_wildcards": file_wildcards,
               "dir_wildcards": dir_wildcards}
    with _tree.open(roots, novalue, file_wildcards, dir_wildcards, library_dir) as tree:
        # The walk makes a few objects per channel and no cycles among them: reference
        # counting frees them, and the cycle collector, which would run again and again over
        # the growing list of rows, is held back until the walk is done.
        collecting = gc.isenabled()
        gc.disable()
        try:
            with _native._lock:
                records = list(rows(tree))
        finally:
            if collecting:
                gc.enable()
        return frame(records, options)
