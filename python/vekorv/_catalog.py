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
import warnings
from ctypes import byref, c_char_p, c_double, c_int32, c_uint32, c_void_p

from . import _native, _tree
from ._dates import common_form
from ._units import mapped_unit
from ._native import (DT_DATE, DT_DOUBLE, DT_LONG, DT_REFERENCE, DT_STRING, VALUE_BORROWED,
                      VALUE_RESERVED, DriverStatus, HostString, TypedValueRecord, VekorvError,
                      VekorvWarning)

# The columns, in this order; the command `vekorv catalog` prints the same ones.
COLUMNS = ("root", "path", "title", "date", "date_text", "date_source", "channel", "number",
           "unit", "cf_unit", "type", "layout", "length", "minimum", "maximum", "key",
           "file_key", "error", "header_size", "header_modified", "data_file", "data_size",
           "data_modified")
# What a row tuple holds, in this order: the columns but cf_unit, which is made from the unit.
ROW = tuple(c for c in COLUMNS if c != "cf_unit")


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

    def each(self, *requests):
        """A function of an instance pointer giving the list of the values of several
        attributes, each as request(attribute, decode, expected, count) gives it; a request
        (attribute, decode, expected, count, k) is about the instance the earlier request k gave
        (None when it gave none). The host module asks the driver for all of them in one call
        and gives their values back in another, so the walk pays the interpreter's cost of a
        call twice per instance rather than twice per attribute; without those services of the
        host each is a request of its own."""
        host = self.lib.host
        try:
            get_each, give_back = host["VekHostGetEach"], host["VekHostGiveBackEach"]
        except AttributeError:
            singles = [(self.request(*r[:4]), r[4] if len(r) > 4 else None) for r in requests]

            def one_by_one(ptr):
                out = []
                for one, k in singles:
                    about = ptr if k is None else out[k]
                    out.append(one(about) if about else None)
                return out

            return one_by_one
        get_each.argtypes = (c_void_p,) * 6 + (c_int32,)
        give_back.argtypes = (c_void_p, c_void_p, c_int32)
        get_each.restype = give_back.restype = None
        n = len(requests)
        records = (TypedValueRecord * n)()
        statuses = (DriverStatus * n)()
        of = (c_int32 * n)(*(r[4] if len(r) > 4 else -1 for r in requests))
        for record, (attribute, _, _, count, *_) in zip(records, requests):
            self.lib.DaSetString(byref(record.name), attribute.encode())
            record.start, record.requested = 1, count
        self._records.extend((records, record) for record in records)
        # The filled start of every record, and every status's code and message, in one read.
        record_gap = ctypes.sizeof(TypedValueRecord) - _RECORD.size
        message_gap = _MESSAGE - ctypes.sizeof(c_int32)
        status_tail = ctypes.sizeof(DriverStatus) - _MESSAGE - ctypes.sizeof(c_void_p)
        filled = struct.Struct("".join("PIii%dx" % record_gap for _ in range(n)))
        codes = struct.Struct("".join("i%dxP%dx" % (message_gap, status_tail) for _ in range(n)))
        assert filled.size == ctypes.sizeof(records) and codes.size == ctypes.sizeof(statuses)
        kinds = [(decode, expected) for _, decode, expected, *_ in requests]
        get = self._getter
        fn = ctypes.cast(get, c_void_p).value
        handle, free = self.handle, self.free
        records_address, statuses_address = ctypes.addressof(records), ctypes.addressof(statuses)
        of_address = ctypes.addressof(of)
        unpack_filled, unpack_codes = filled.unpack_from, codes.unpack_from
        reserved = VALUE_RESERVED

        # The arrays live as long as the function: it holds them.
        held = (records, statuses, of)

        def ask(ptr, held=held):
            get_each(fn, handle, ptr, records_address, statuses_address, of_address, n)
            try:
                f = unpack_filled(records)
                return [(decode(data, count) if t == expected else _first_any(
                            data, count, t, free))
                        if data and count > 0 and code == 0 and not flags & reserved else None
                        for (decode, expected), data, flags, t, count, code in zip(
                            kinds, f[0::4], f[1::4], f[2::4], f[3::4],
                            unpack_codes(statuses)[0::2])]
            finally:
                give_back(records_address, statuses_address, n)

        return ask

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


def _date(d, t):
    """Date and time of the header (the driver's answers for "date" and "time") as one
    datetime, as Measurement.date gives it."""
    if d is None or d == (0.0, 0.0):
        return None
    seconds, fraction = d
    if seconds % 86400 == 0:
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


class _Lister:
    """The files and subdirectories of a directory instance, by name, as the walk and the
    index's update list them."""

    def __init__(self, reader):
        self.files_of = reader.request("files", _all_pointers, DT_REFERENCE, _ALL)
        self.children_of = reader.request("children", _all_pointers, DT_REFERENCE, _ALL)
        self.lib, self.free = reader.lib, reader.free

    def files(self, d, root_raw, names):
        """(name, pointer, key) of each file of directory d (a Ref) by name; a pointer is valid
        until the next one is asked for. The file's key is made here from the names (the driver
        names a file by its root's full path, "|", and the names below the root joined with
        "\\"), saving a request per file."""
        id_offset = _native.ToInstExIdDa.id.offset
        prefix = root_raw + b"|" + b"".join(n + b"\\" for n in names)
        # The files in one request, by the names their references carry.
        words = [w for w in self.files_of(d.ptr) or () if w]
        try:
            for name, w in sorted(((c_char_p.from_address(w).value or b"", w) for w in words),
                                  key=operator.itemgetter(0)):
                key = _key_text(b'file %d "%s%s"' % (
                    c_int32(c_uint32.from_address(w + id_offset).value).value, prefix,
                    name)) if root_raw else None
                yield name, w, key
        finally:
            for w in words:
                self.free(w)

    def dirs(self, d):
        """(name, Ref) of each subdirectory of directory d, by name."""
        return sorted(((r.name, r) for r in (_native.Ref(self.lib, w)
                                             for w in self.children_of(d.ptr) or () if w)),
                      key=operator.itemgetter(0))


def _may_hold_folders(path):
    """False when the folder at path holds no folder (nor a link to one), so that the driver
    can list none below it and need not be asked; True when it may, or cannot be told."""
    try:
        with os.scandir(path) as entries:
            return any(e.is_dir() for e in entries)
    except OSError:
        return True


def _stat(path):
    """(size, modification time in ns) of a path (bytes), (None, None) when it is not there."""
    try:
        st = os.stat(path)
    except OSError:
        return None, None
    return st.st_size, st.st_mtime_ns


def header_date(tree, file_key, when, time_format):
    """(date, date_text, date_source) of a measurement: the date read with the header's date
    format (key 110) when it has one; without one the header's own texts, read in the common
    day.month.year form when they are in it."""
    if time_format:
        return when, None, "format" if when is not None else "none"
    texts = tree._live_driver().header_dates(_raw(file_key)) if file_key else None
    if texts is None:
        return None, None, "none"
    date_text, time_text = _text(texts[0]).strip(), _text(texts[1]).strip()
    written = " ".join(t for t in (date_text, time_text) if t) or None
    parsed = common_form(date_text, time_text)
    return parsed, written, "common form" if parsed is not None else "none"


class _Rows:
    """The catalogue's rows of one file at a time, with requests made once for the walk."""

    def __init__(self, tree, reader):
        self.tree, self.reader = tree, reader
        self.undefined = tree.undefined
        request = reader.request
        # What a row needs of a file's measurement and of a channel with its local column, each
        # in one call: the time and the date format are asked along although only some dates
        # need them.
        self.heading = reader.each(
            ("measurements", _first_pointer, DT_REFERENCE, 1),
            ("description", _first_string, DT_STRING, 1, 0), ("date", _first_date, DT_DATE, 1, 0),
            ("time", _first_date, DT_DATE, 1, 0), ("time_format", _first_string, DT_STRING, 1, 0),
            ("measurement_quantities", _all_pointers, DT_REFERENCE, _ALL, 0))
        self.channel = reader.each(
            ("local_columns", _first_pointer, DT_REFERENCE, 1),
            ("sequence_representation", _first_string, DT_STRING, 1, 0),
            ("minimum", _first_double, DT_DOUBLE, 1), ("maximum", _first_double, DT_DOUBLE, 1),
            ("unit_string", _first_string, DT_STRING, 1), ("no_of_values", _first_long, DT_LONG, 1),
            ("filename", _first_string, DT_STRING, 1), ("chndatatype", _first_string, DT_STRING, 1),
            ("storage_mode", _first_string, DT_STRING, 1))
        # The same few names, units, types and layouts over and over: each decoded once.
        self.texts = {None: None}

    def text(self, data):
        t = self.texts.get(data)
        if t is None and data is not None:
            t = self.texts[data] = _text(data)
        return t

    def file(self, root_path, root_raw, names, f, file_key):
        """The rows (tuples in the order of ROW) of the file at pointer f."""
        free, text = self.reader.free, self.text
        if names:
            rel = os.sep.join([_text(n, True) for n in names])
            header = os.path.join(root_raw, *names)
        else:
            rel, header = os.path.basename(root_path), root_raw
        size, modified = _stat(header)
        m, title, date, time, time_format, channels = self.heading(f)
        if not m:
            label = os.path.join(root_path, rel) if names else root_path or rel
            error = measurement_error(self.tree, _Borrowed(f), label, file_key)
            return [(root_path, rel, None, None, None, None, None, None, None, None, None,
                     None, None, None, None, file_key, error, size, modified, None, None, None)]
        free(m)
        channels = channels or []
        out, stats = [], {}
        try:
            title = None if title is None else _text(title)
            when = _date(date, time)
            # Without a date format (key 110) the driver's date is the zero date: a date means
            # the header has one, whatever the format's answer.
            when, date_text, source = header_date(
                self.tree, file_key, when, True if when is not None else time_format)
            head = (root_path, rel, title, when, date_text, source)
            tail = _channel_key_tail(file_key)
            # A channel's name is the text of its reference's name, its id the number after the
            # reference's two texts.
            id_offset = _native.ToInstExIdDa.id.offset
            undefined = self.undefined
            if not any(channels):
                out.append(head + (None,) * 9 + (file_key, None, size, modified, None, None,
                                                 None))
            for number, p in enumerate(channels, 1):
                if not p:
                    continue
                column, representation, lo, hi, unit, length, data, datatype, storage = \
                    self.channel(p)
                if column:
                    free(column)
                implicit = representation == b"implicit_linear"
                key = _key_text(b"ZELChannel %d %s %d" % (
                    c_int32(c_uint32.from_address(p + id_offset).value).value, tail,
                    number)) if tail is not None else self.reader.key(p)
                if implicit:
                    data = None
                if data:
                    if data not in stats:
                        stats[data] = _stat(data)
                    data_size, data_modified = stats[data]
                else:
                    data = data_size = data_modified = None
                out.append(head + (
                    text(c_char_p.from_address(p).value or b""), number, text(unit),
                    None if implicit else text(datatype),
                    "implicit" if implicit else text(storage), length,
                    None if lo is None or lo == undefined else lo,
                    None if hi is None or hi == undefined else hi, key, file_key, None, size,
                    modified, text(data), data_size, data_modified))
        finally:
            for p in channels:
                if p:
                    free(p)
        return out


def open_file_budget():
    """How many files the measurements read through one driver may hold open: half of what the
    process may have open, the rest staying for the folders being listed and everything else."""
    try:
        import resource

        soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    except (ImportError, OSError, ValueError):
        return 1000  # the runtime's own limit is far above it
    if soft == resource.RLIM_INFINITY:
        return 1 << 20
    return max(8, (soft - 64) // 2)


def _roots(tree, reader):
    fullpath = reader.request("fullpath", _first_string, DT_STRING)
    for kind in ("rootdir", "rootfile"):
        for root in tree._live_driver().instances(kind):
            raw = fullpath(root.ptr) or b""
            yield _text(raw, True), kind, root, raw


class _Walker:
    """The driver a walk reads through, with the requests of the walk made once per driver.
    A driver keeps every measurement it opened, with its data files, until it is closed: the
    walk goes on in a new driver once the measurements read hold about the files of the budget
    (or after batch headers, when one is given), finding the folders still to walk again by
    their names."""

    def __init__(self, args, batch=None, budget=None):
        self.args, self.batch = args, batch
        self.budget = open_file_budget() if budget is None else budget
        self.generation = 0
        self._open()

    def _open(self):
        self.tree = _tree.open(*self.args)
        self.reader = _Reader(self.tree)
        self.made = _Rows(self.tree, self.reader)
        self.lister = _Lister(self.reader)
        self.roots = list(_roots(self.tree, self.reader))
        self.read = self.opened = 0
        self.generation += 1
        self._children = {}
        self._stack = []

    def close(self):
        self._children = {}
        self.roots = []
        self.reader.close()
        self.tree.close()

    def count(self, rows):
        """Notes a header just read with its rows: it holds itself and its data files open."""
        self.read += 1
        self.opened += 1 + len({r[19] for r in rows if r[19] is not None})

    def due(self):
        return self.opened >= self.budget or (self.batch is not None and self.read >= self.batch)

    def renew_when_due(self, stack):
        """A new driver when this one holds its share; the folders of the stack (names, Ref)
        are then found again by their names."""
        if not self.due():
            return
        for i, (names, _) in enumerate(stack):
            stack[i] = (names, None)
        self.close()
        self._open()

    def folder(self, index, names):
        """The instance of the folder of names below root number index, walking one folder at a
        time through listings made once per driver; None when it is no longer there."""
        d = self.roots[index][2]
        for k, name in enumerate(names):
            key = (index, names[:k])
            children = self._children.get(key)
            if children is None:
                children = self._children[key] = dict(self.lister.dirs(d))
            d = children.get(name)
            if d is None:
                return None
        return d

    def folders(self, index):
        """(names, instance) of each folder below root number index (a folder root), depth
        first, files before subfolders, each folder once (a link back up the tree is not
        entered). The caller reads a folder's files through files() before it asks for the
        next folder."""
        root_raw = self.roots[index][3]
        seen = set()
        stack = self._stack = [((), None)]
        while stack:
            self.renew_when_due(stack)
            names, d = stack.pop()
            if d is None:
                d = self.folder(index, names)
                if d is None:  # gone since its parent was listed
                    continue
            real = os.path.realpath(os.path.join(root_raw, *names))
            if real in seen:
                continue
            seen.add(real)
            generation = self.generation
            yield names, d
            if self.generation != generation:
                d = self.folder(index, names)
                if d is None:
                    continue
            if _may_hold_folders(real):
                stack.extend((names + (name,), c) for name, c in reversed(self.lister.dirs(d)))

    def files(self, index, names, d):
        """(name, pointer, key) of each file of folder d (names below root number index), by
        name. When the driver is renewed midway the folder is listed again in the new one and
        the walk goes on after the last name given."""
        root_raw = self.roots[index][3]
        last = None
        while True:
            listing = self.lister.files(d, root_raw, names)
            try:
                for name, ptr, key in listing:
                    if last is not None and name <= last:
                        continue
                    if self.due():
                        break
                    yield name, ptr, key
                    last = name
                else:
                    return
            finally:
                listing.close()
            self.renew_when_due(self._stack)
            d = self.folder(index, names)
            if d is None:
                return


def rows(args, budget=None):
    """The catalogue's rows (tuples in the order of ROW) of the roots of a tree opened with
    args (as for _tree.open), directory by directory, files by name before subdirectories."""
    w = _Walker(args, budget=budget)
    try:
        for index in range(len(w.roots)):
            root_path, kind, root, root_raw = w.roots[index]
            if kind == "rootfile":
                key = _key_text(b'rootfile %d "%s"' % (c_int32(root.id).value, root_raw)) \
                    if root_raw else None
                out = w.made.file(root_path, root_raw, (), root.ptr, key)
                w.count(out)
                yield from out
                continue
            for names, d in w.folders(index):
                for name, ptr, key in w.files(index, names, d):
                    out = w.made.file(root_path, root_raw, names + (name,), ptr, key)
                    w.count(out)
                    yield from out
    finally:
        w.close()


def frame(records, options=None, extra=()):
    """The catalogue DataFrame of rows (ROW, then the names of extra): COLUMNS with their types,
    then extra."""
    import pandas as pd

    # As objects first: a column of integers with gaps would go through float64 and lose the
    # last digits of nanosecond times.
    df = pd.DataFrame(list(records), columns=list(ROW) + list(extra), dtype=object)
    df["date"] = pd.to_datetime(df["date"])
    # The unit as CF wants it, as the tool's catalogue gives it.
    df.insert(df.columns.get_loc("unit") + 1, "cf_unit", pd.Series(
        [mapped_unit(u) if isinstance(u, str) and u else u for u in df["unit"]],
        index=df.index, dtype=object))
    for name in ("number", "length", "header_size", "data_size"):
        df[name] = df[name].astype("Int64")
    for name in ("header_modified", "data_modified"):
        df[name] = pd.to_datetime(df[name].astype("Int64"), unit="ns")
    for name in ("minimum", "maximum"):
        df[name] = df[name].astype("float64")
    df.attrs["vekorv"] = dict(options or {})
    return df


def warn_undated(df, stacklevel=3):
    """One VekorvWarning when some measurements of a catalogue have no date: a filter on the
    date leaves them out."""
    if not len(df):
        return
    read = df[df["error"].isna()]
    undated = read[read["date"].isna()].drop_duplicates(["root", "path"])
    if len(undated):
        total = len(read.drop_duplicates(["root", "path"]))
        first = undated.iloc[0]
        warnings.warn(VekorvWarning(
            "%d of %d measurements have no date (date_source \"none\"; %s is one), and a filter "
            "on the date leaves them out" % (len(undated), total,
                                            os.path.join(first["root"], first["path"]))),
            stacklevel=stacklevel)


def _check_roots(roots):
    if not isinstance(roots, (str, bytes)):
        for root in [roots] if isinstance(roots, os.PathLike) else roots:
            path = root[0] if isinstance(root, tuple) else root
            if not os.path.exists(path):
                if hasattr(_native, "NotFoundError"):
                    raise _native.NotFoundError(path)
                raise FileNotFoundError("%s: no such file or directory" % os.fsdecode(path))


def catalog(roots, novalue=None, file_wildcards=None, dir_wildcards=None, library_dir=None,
            index=None):
    """A pandas DataFrame with one row per channel of every measurement below the roots (paths
    of folders and DAT files, as for vekorv.open), read from the headers alone:

      root      the root's full path          path      the DAT file's path below the root
      title     the header's title            date      the header's date and time (NaT: none)
      date_text    the header's own date and time texts, for a header without a date format
                   (key 110), whose date is read from them in the common form 22.12.2026 09:30
      date_source  "format" (read with key 110), "common form" or "none" (no date)
      channel   the channel's name            number    its number in the measurement, from 1
      unit      its unit                      cf_unit   the unit as CF wants it ("Nm": "N m")
      type      the stored type (None when implicit)
      layout    "CHANNEL", "BLOCK" or "implicit"
      length    the number of values the header claims
      minimum, maximum   the header's minimum and maximum (NaN where it gives none)
      key       the channel's persistent key  file_key  the DAT file's persistent key
      error     why the measurement cannot be read (None when it reads)
      header_size, header_modified   the header file's size and modification time (UTC)
      data_file, data_size, data_modified   the channel's data file (None when implicit), its
                size and modification time when the catalogue was made

    A measurement that cannot be read gets one row with its error and no channel; one without
    channels one row without a channel. Rows come directory by directory, files by name. When
    some measurements have no date, a VekorvWarning says so once.

    index: the path of an index file (vekorv.index): the catalogue is that index brought up to
    date, reading only the headers whose files changed since its last update, with a column
    "updated" more (when each row was read).
    """
    _check_roots(roots)
    options = {"novalue": novalue, "file_wildcards": file_wildcards,
               "dir_wildcards": dir_wildcards}
    if index is not None:
        from . import _index

        df = _index.update(index, roots, library_dir=library_dir, **options).catalog
        warn_undated(df)
        return df
    df = frame(collect(rows((roots, novalue, file_wildcards, dir_wildcards, library_dir))),
               options)
    warn_undated(df)
    return df


def collect(records):
    """The list of an iterable of catalogue rows, made under the package's lock with the cycle
    collector held back."""
    # The walk makes a few objects per channel and no cycles among them: reference counting
    # frees them, and the cycle collector, which would run again and again over the growing
    # list of rows, is held back until the walk is done.
    collecting = gc.isenabled()
    gc.disable()
    try:
        with _native._lock:
            return list(records)
    finally:
        if collecting:
            gc.enable()
