"""The catalogue of an archive: one row per channel of every measurement below the roots, made
from the headers alone (no channel value is read).

The walk asks the driver for a dozen attributes of every channel of tens of thousands of
measurements, so it calls the exports itself with records made once and reused, rather than
through the Entry, Measurement and Channel objects, whose comfort costs a Python object and
several calls per attribute. What it reads is what those objects read.
"""
import ctypes
import datetime
import gc
import os
from ctypes import byref, c_char_p, c_double, c_int32, c_void_p

from . import _native, _tree
from ._native import (DT_DATE, DT_DOUBLE, DT_LONG, DT_REFERENCE, DT_STRING, VALUE_BORROWED,
                      VALUE_RESERVED, DriverStatus, HostString, TypedValueRecord, VekorvError)

# The columns, in this order; the command `vekorv catalog` prints the same ones.
COLUMNS = ("root", "path", "title", "date", "channel", "number", "unit", "type", "layout",
           "length", "minimum", "maximum", "key", "file_key", "error")

_POINTER = ctypes.sizeof(c_void_p)

# The attributes the walk reads, each through a value record of its own.
_ATTRIBUTES = ("fullpath", "children", "files", "measurements", "description", "date", "time",
               "measurement_quantities", "unit_string", "chndatatype", "storage_mode",
               "no_of_values", "minimum", "maximum", "local_columns", "sequence_representation")


# The package's rule for driver texts where it has one; else the rules of the objects.
_show = getattr(_native, "text", None)


def _text(data, path=False):
    """A driver text as the package shows it."""
    return _show(data) if _show is not None else _tree._text(data, path)


def _key_text(data):
    """A key of the driver as a plain text that goes back to the driver as the bytes it came
    as (os.fsencode undoes it), and that pickles to other processes as any text does."""
    return os.fsdecode(data)


def _raw(key):
    raw = getattr(key, "raw", None)
    return raw if isinstance(raw, bytes) else os.fsencode(key)


class _Reader:
    """Value requests on raw instance pointers, for the walk only. Every reference the driver
    hands over comes back as a _native.Ref (given back when dropped); every other host object
    is given back before a call returns."""

    def __init__(self, tree):
        driver = tree._live_driver()
        self.lib = lib = driver.lib
        self.handle = driver.handle
        raw = lib.driver
        self._get = raw.IndGetValues
        self._count = raw.IndCountValues
        self._key = raw.IndGetPersistentInstanceKey
        self._delete = lib.host.DaDelete
        self._clear = lib.host.DaClearString
        self.status = DriverStatus()
        self._status_ref = byref(self.status)
        # One record per attribute, its name set once.
        self.records = {}
        for name in _ATTRIBUTES:
            r = TypedValueRecord()
            lib.DaSetString(byref(r.name), name.encode())
            r.start = r.requested = 1
            self.records[name] = (r, byref(r), byref(r.name))
        self._count_out = c_int32(0)
        self._count_ref = byref(self._count_out)
        # The status message's text pointer, read without making a HostString each time.
        offset = DriverStatus.message.offset
        self._message_text = c_void_p.from_address(ctypes.addressof(self.status) + offset)
        self._message_ref = byref(self.status.message)

    def close(self):
        for r, _, name in self.records.values():
            self._clear(name)
        self.records = {}

    def _message(self):
        """Gives back the status message (the walk reports failures by their codes)."""
        if self._message_text.value:
            self._clear(self._message_ref)

    def _decode(self, t, n, data, raw=False):
        if t == DT_STRING:
            return [c_char_p.from_address(data + i * _POINTER).value or b"" for i in range(n)]
        if t == DT_REFERENCE:
            words = (c_void_p * n).from_address(data)
            if raw:
                return [w or 0 for w in words]
            return [_native.Ref(self.lib, w) if w else None for w in words]
        if t == DT_DOUBLE:
            return list((c_double * n).from_address(data))
        if t == DT_DATE:
            return [(d.seconds, d.fraction) for d in (_native.DateValue * n).from_address(data)]
        if t in _native._ELEMENTS:
            return list((_native._ELEMENTS[t] * n).from_address(data))
        return []

    def get(self, ptr, attribute, count=1, raw=False):
        """(code, values) of one request from value 1: values a list of bytes, ints, floats,
        (seconds, fraction) pairs or Refs (None for an empty slot)."""
        r, ref, _ = self.records[attribute]
        r.data = None
        r.flags = r.type = r.count = 0
        r.requested = count
        self.status.code = 0
        self._get(self.handle, ptr, ref, self._status_ref)
        code = self.status.code
        if self._message_text.value:
            self._clear(self._message_ref)
        data = r.data
        if not data:
            return code, []
        flags, t = r.flags, r.type
        values = self._decode(t, r.count, data, raw) \
            if r.count > 0 and not flags & VALUE_RESERVED else []
        if not flags & VALUE_BORROWED:
            self._delete(t, data)
        return code, values

    def one(self, ptr, attribute, raw=False):
        """The first value of one request, or None when it failed or gave none: the lean path
        the walk takes for every attribute of every channel. raw: a reference comes back as
        the bare pointer, which the caller gives back."""
        r, ref, _ = self.records[attribute]
        r.data = None
        r.flags = r.count = 0
        self.status.code = 0
        self._get(self.handle, ptr, ref, self._status_ref)
        if self._message_text.value:
            self._clear(self._message_ref)
        data = r.data
        if not data:
            return None
        flags, t = r.flags, r.type
        value = None
        if r.count > 0 and self.status.code == 0 and not flags & VALUE_RESERVED:
            if t == DT_STRING:
                value = c_char_p.from_address(data).value or b""
            elif t == DT_DOUBLE:
                value = c_double.from_address(data).value
            elif t == DT_LONG:
                value = c_int32.from_address(data).value
            elif t == DT_REFERENCE:
                w = c_void_p.from_address(data).value
                value = w if raw else _native.Ref(self.lib, w) if w else None
            else:
                value = self._decode(t, 1, data)[0]
        if not flags & VALUE_BORROWED:
            self._delete(t, data)
        return value

    def all(self, ptr, attribute, raw=False):
        """Every value of an attribute (counted first); [] when that fails. raw: references
        come back as bare pointers (0 for an empty slot), which the caller gives back."""
        st = self.status
        st.code = 0
        self._count(self.handle, ptr, self.records[attribute][2], self._count_ref,
                    self._status_ref)
        code, n = st.code, self._count_out.value
        self._message()
        if code != 0 or n <= 0:
            return []
        code, values = self.get(ptr, attribute, n, raw)
        return values if code == 0 else []

    def text(self, ptr, attribute, path=False):
        v = self.one(ptr, attribute)
        return None if v is None else _text(v, path)

    def key(self, ptr):
        k = HostString()
        self.status.code = 0
        self._key(self.handle, ptr, byref(k), self._status_ref)
        text = ctypes.string_at(k.text) if k.text else b""
        if k.text:
            self._clear(byref(k))
        self._message()
        return _key_text(text) if self.status.code == 0 and text else None


def channel_key(file_key, channel_id, number):
    """The persistent key of channel number (from 1) of the measurement of a file key: the
    driver names a channel by the path text of its file and its number, after the entity name
    and its id (which resolution ignores)."""
    raw = _raw(file_key) if file_key else b""
    quote = raw.find(b'"')
    if quote < 0 or not raw.endswith(b'"'):
        return None
    return _key_text(b"ZELChannel %d %s %d" % (c_int32(channel_id).value, raw[quote:], number))


def _date(reader, matrix):
    """Date and time of the header as one datetime, as Measurement.date gives it."""
    d = reader.one(matrix, "date")
    if d is None or d == (0.0, 0.0):
        return None
    seconds, fraction = d
    t = reader.one(matrix, "time")
    if t is not None and seconds % 86400 == 0:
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
    driver = tree._live_driver()
    if hasattr(driver, "read_cause"):
        return driver.read_cause(_raw(file_key))
    key = _raw(file_key).replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
    request = b"<method><ReadCauseGet><instkey>" + key + b"</instkey></ReadCauseGet></method>"
    try:
        answer = driver.get_parameter(request)
    except VekorvError:
        return ""
    start, end = answer.find(b"<cause>"), answer.rfind(b"</cause>")
    if b"<ReadCauseGetresponse>" not in answer or start < 0 or end < start:
        return ""
    cause = answer[start + len(b"<cause>"):end]
    for entity, char in ((b"&lt;", b"<"), (b"&gt;", b">"), (b"&quot;", b'"'), (b"&apos;", b"'"),
                         (b"&amp;", b"&")):
        cause = cause.replace(entity, char)
    return _text(cause).strip()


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


def _walk(tree, reader):
    """(root path, names below the root, file Ref, file key) of every file below the roots,
    directory by directory, files by name before subdirectories, as Tree.files walks them. The
    file's key is made here from the names (the driver names a file by its root's full path,
    "|", and the names below the root joined with "\\"), saving a request per file."""
    for kind in ("rootdir", "rootfile"):
        for root in tree._live_driver().instances(kind):
            root_raw = reader.one(root.ptr, "fullpath") or b""
            root_path = _text(root_raw, True)
            if kind == "rootfile":
                key = _key_text(b'rootfile %d "%s"' % (c_int32(root.id).value, root_raw)) \
                    if root_raw else None
                yield root_path, (), root, key
                continue
            seen = set()
            stack = [(root, ())]
            while stack:
                d, names = stack.pop()
                real = os.path.realpath(os.fsdecode(reader.one(d.ptr, "fullpath") or b""))
                if real in seen:  # a link back up the tree
                    continue
                seen.add(real)
                prefix = root_raw + b"|" + b"".join(n + b"\\" for n in names)
                files = sorted(((f.name, f) for f in reader.all(d.ptr, "files") if f),
                               key=lambda x: x[0])
                for name, f in files:
                    key = _key_text(b'file %d "%s%s"' % (c_int32(f.id).value, prefix, name)) \
                        if root_raw else None
                    yield root_path, names + (name,), f, key
                children = sorted(((c.name, c) for c in reader.all(d.ptr, "children") if c),
                                  key=lambda x: x[0])
                stack.extend((c, names + (name,)) for name, c in reversed(children))


def _request(reader, attribute, decode):
    """A function of an instance pointer giving the first value of one attribute, decoded from
    the host's array; None when the request fails or gives nothing. Everything it needs is
    bound once, as the walk makes a quarter of a million such requests for 10,000 files."""
    r, ref, _ = reader.records[attribute]
    get, handle, status, status_ref = reader._get, reader.handle, reader.status, reader._status_ref
    message, message_ref, clear, delete = (reader._message_text, reader._message_ref,
                                           reader._clear, reader._delete)

    def request(ptr):
        r.data = None
        r.flags = r.count = 0
        status.code = 0
        get(handle, ptr, ref, status_ref)
        if message.value:
            clear(message_ref)
        data = r.data
        if not data:
            return None
        flags = r.flags
        value = decode(data) if r.count > 0 and status.code == 0 and not flags & VALUE_RESERVED \
            else None
        if not flags & VALUE_BORROWED:
            delete(r.type, data)
        return value

    return request


def _string(data):
    return c_char_p.from_address(data).value or b""


def _double(data):
    return c_double.from_address(data).value


def _long(data):
    return c_int32.from_address(data).value


def _pointer(data):
    return c_void_p.from_address(data).value


def rows(tree):
    """The catalogue's rows (tuples in the order of COLUMNS) of an open tree."""
    reader = _Reader(tree)
    undefined = tree.undefined
    lib = reader.lib
    free_ref = lib.host.DeleteToInstExIdDa
    sep = os.sep
    local_columns = _request(reader, "local_columns", _pointer)
    representation = _request(reader, "sequence_representation", _string)
    minimum = _request(reader, "minimum", _double)
    maximum = _request(reader, "maximum", _double)
    unit = _request(reader, "unit_string", _string)
    datatype = _request(reader, "chndatatype", _string)
    storage = _request(reader, "storage_mode", _string)
    length = _request(reader, "no_of_values", _long)
    texts = {None: None}  # the same few units, types and layouts over and over

    def text(data):
        t = texts.get(data)
        if t is None and data is not None:
            t = texts[data] = _text(data)
        return t

    try:
        for root_path, names, f, file_key in _walk(tree, reader):
            if names:
                rel = sep.join([_text(n, True) for n in names])
            else:
                rel = os.path.basename(root_path)
            matrix = reader.one(f.ptr, "measurements")
            if matrix is None:
                label = os.path.join(root_path, rel) if names else root_path or rel
                yield (root_path, rel, None, None, None, None, None, None, None, None, None,
                       None, None, file_key, measurement_error(tree, f, label, file_key))
                continue
            m = matrix.ptr
            title = reader.text(m, "description")
            date = _date(reader, m)
            channels = reader.all(m, "measurement_quantities", raw=True)
            try:
                if not any(channels):
                    yield (root_path, rel, title, date, None, None, None, None, None, None,
                           None, None, None, file_key, None)
                for number, p in enumerate(channels, 1):
                    if not p:
                        continue
                    c = _native.ToInstExIdDa.from_address(p)
                    column = local_columns(p)
                    implicit = False
                    if column:
                        implicit = representation(column) == b"implicit_linear"
                        free_ref(column)
                    lo = minimum(p)
                    hi = maximum(p)
                    yield (root_path, rel, title, date, text(_string(ctypes.addressof(c.name))),
                           number, text(unit(p)), None if implicit else text(datatype(p)),
                           "implicit" if implicit else text(storage(p)), length(p),
                           None if lo is None or lo == undefined else lo,
                           None if hi is None or hi == undefined else hi,
                           channel_key(file_key, c.id, number) or reader.key(p), file_key, None)
            finally:
                for p in channels:
                    if p:
                        free_ref(p)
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
      unit      its unit                      type      the stored type (None when implicit)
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
