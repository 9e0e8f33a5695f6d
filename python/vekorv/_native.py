"""The host side of the boundary: the driver library and the substitute host's services module,
loaded with ctypes, and one small call per export.

The driver changes host strings, makes instance references and value arrays only through the
services of the module VekHost; everything it hands over is given back here through the same
module (DaClearString, DeleteToInstExIdDa, DaDelete), so the host is left with nothing.
"""
import ctypes
import errno
import os
import sys
import threading
from typing import Union

from ctypes import POINTER, byref, c_char_p, c_double, c_int16, c_int32, c_uint32, c_void_p

# Type codes and flags of a typed value record.
DT_BYTE, DT_SHORT, DT_LONG, DT_LONGLONG, DT_FLOAT, DT_DOUBLE = 1, 2, 3, 4, 5, 6
DT_DATE, DT_STRING, DT_REFERENCE = 7, 8, 9
VALUE_RESERVED, VALUE_BORROWED = 1, 2

# What each status code means, for errors the driver gives without a message.
CODE_MEANINGS = {
    14: "start position beyond the end of a relation list or a channel",
    16: "no persistent key made, or no instance found for the key",
    22: "instance operation not implemented by the driver",
    28: "persistent key of an entity that cannot be resolved",
    60: "a host service is missing",
    61: "operation not supported",
    62: "the DAT driver cannot be initialised",
    65: "missing argument or a failed channel read",
    71: "attribute id asked with a count other than 1",
    81: "no memory, or no instance reference made",
    150: "attribute value not available",
    157: "not a .dat file, or a mode other than 0 and 1",
}

# Windows-1252 leaves five bytes undefined; they stand for the control characters of the same
# number, so every byte string has a text.
_CP1252_HIGH = {}
for _b in range(0x80, 0xA0):
    try:
        _CP1252_HIGH[_b] = bytes([_b]).decode("cp1252")
    except UnicodeDecodeError:
        _CP1252_HIGH[_b] = chr(_b)
del _b


def text(data: Union[bytes, bytearray, str]) -> str:
    """A text of the driver as Unicode: valid UTF-8 is taken as UTF-8 (plain ASCII, file names,
    headers written in UTF-8), anything else as Windows-1252. Every text the package shows goes
    through here: names, units, attributes, messages and paths."""
    if isinstance(data, str):
        return data
    data = bytes(data)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1").translate(_CP1252_HIGH)


class DriverText(str):
    """A text that came from the driver, keeping the bytes it came as, so that it goes back to
    the driver unchanged (a persistent key, a name)."""

    def __new__(cls, data):
        self = super().__new__(cls, text(data))
        self.raw = bytes(data)
        return self

    def __reduce__(self):
        # Pickled as the bytes it came as, so that it reaches another process (a worker of a
        # cluster) as the same driver text.
        return (DriverText, (self.raw,))


def to_driver(value):
    """The bytes for a text going to the driver: those a driver text came as, else the bytes
    the user gave (str as the file system encodes it)."""
    raw = getattr(value, "raw", None)
    if isinstance(raw, bytes):
        return raw
    return os.fsencode(value)


class VekorvError(Exception):
    """A request that failed, worded as the command-line host words it:

        <subject>: <what failed> (code <n>: <driver message>): <cause>

    code is the driver's status code (None when the host found the failure itself, such as a
    root that does not exist), message the driver's message (empty when it gave none), what the
    subject (the path, FILE.dat:CHANNEL or key the user asked for), doing what failed, cause
    what the host learned besides (empty when nothing)."""

    def __init__(self, code, message="", what="", *, doing="", cause=""):
        self.code = None if code is None else int(code)
        self.message = text(message or "").rstrip("\r\n")
        self.what = what or ""
        self.doing = doing or ""
        self.cause = cause or ""
        if self.code is None:
            line = self.doing or self.message
        else:
            if self.doing:
                line = "%s (code %d" % (self.doing, self.code)
                if self.message:
                    line += ": " + self.message
            else:
                line = "%s (code %d" % (
                    self.message or CODE_MEANINGS.get(self.code, "status code %d" % self.code),
                    self.code)
            line += ")"
        if self.what:
            line = "%s: %s" % (self.what, line)
        if self.cause:
            line += ": " + self.cause
        self.line = line
        super().__init__(line)

    def __str__(self):
        return self.line

    def __reduce__(self):
        # An error crosses to another process (a pool, a cluster) with everything it names.
        state = dict(self.__dict__)
        if isinstance(self, OSError):
            state.update(errno=self.errno, strerror=self.strerror, filename=self.filename)
        return _rebuild_error, (type(self), state)


def _rebuild_error(cls, state):
    error = Exception.__new__(cls) if not issubclass(cls, OSError) else OSError.__new__(cls)
    for name, value in state.items():
        setattr(error, name, value)
    error.args = (state.get("line", ""),)
    return error


class NotFoundError(VekorvError, FileNotFoundError):
    """A root or path that does not exist: "<path>: no such file or directory"."""

    def __init__(self, path):
        super().__init__(None, "", text(os.fsencode(path)), doing="no such file or directory")
        self.errno, self.strerror, self.filename = errno.ENOENT, self.doing, path


class NoAccessError(VekorvError, PermissionError):
    """A root or folder that cannot be read: "<path>: permission denied"."""

    def __init__(self, path):
        super().__init__(None, "", text(os.fsencode(path)), doing="permission denied")
        self.errno, self.strerror, self.filename = errno.EACCES, self.doing, path


class ClosedError(VekorvError, ValueError):
    """An object of a tree that was closed: "<subject>: the tree is closed"."""

    def __init__(self, what=""):
        super().__init__(None, "", what, doing="the tree is closed")


class NoChannelError(VekorvError, KeyError):
    """A channel name the measurement does not have:
    "FILE.dat:NAME: no such channel (the measurement has 3: Time, Speed, Torque)"."""

    def __init__(self, label, name, names):
        shown = ", ".join(names[:12]) + (", ..." if len(names) > 12 else "")
        super().__init__(None, "", "%s:%s" % (label, name), doing=(
            "no such channel (the measurement has %d: %s)" % (len(names), shown)))


class VekorvWarning(RuntimeWarning):
    """Something the package delivered anyway, such as the values a short data file holds.
    str() is the line the command-line host prints for it; code is the driver's status code."""

    def __init__(self, line, code=None):
        super().__init__(line)
        self.code = code


class HostString(ctypes.Structure):
    _fields_ = [("text", c_void_p)]


class DriverStatus(ctypes.Structure):
    _fields_ = [("code", c_int32), ("message", HostString)]


class ToInstExIdDa(ctypes.Structure):
    _fields_ = [("name", HostString), ("entity", HostString), ("id", c_uint32)]


class DateValue(ctypes.Structure):
    _fields_ = [("seconds", c_double), ("fraction", c_double)]


class TypedValueRecord(ctypes.Structure):
    _fields_ = [
        ("data", c_void_p),
        ("flags", c_uint32),
        ("type", c_int32),
        ("count", c_int32),
        ("start", c_int32),
        ("requested", c_int32),
        ("name", HostString),
    ]


class VekHostCounts(ctypes.Structure):
    _fields_ = [
        ("strings", ctypes.c_int64),
        ("arrays", ctypes.c_int64),
        ("references", ctypes.c_int64),
        ("misuses", ctypes.c_int64),
    ]


_ELEMENTS = {
    DT_BYTE: ctypes.c_uint8,
    DT_SHORT: ctypes.c_int16,
    DT_LONG: ctypes.c_int32,
    DT_LONGLONG: ctypes.c_int64,
    DT_FLOAT: ctypes.c_float,
    DT_DOUBLE: ctypes.c_double,
}

_P = POINTER
_EXPORTS = {
    "IndDriverInit": [c_void_p, c_int16, _P(DriverStatus)],
    "IndCreateDriverObject": [_P(c_void_p), _P(DriverStatus)],
    "IndDeleteDriverObject": [c_void_p, ctypes.c_size_t],
    "IndInitialize": [c_void_p, _P(DriverStatus)],
    "IndSetParameter": [c_void_p, _P(HostString), _P(DriverStatus)],
    "IndGetParameter": [c_void_p, _P(HostString), _P(DriverStatus)],
    "IndSetDefaults": [c_void_p, _P(TypedValueRecord), c_int32, _P(DriverStatus)],
    "IndCountInstances": [
        c_void_p, _P(HostString), _P(HostString), c_int32, _P(c_int32), _P(DriverStatus)],
    "IndGetInstance": [
        c_void_p, _P(HostString), _P(HostString), c_int32, c_int32, _P(c_int32),
        _P(ctypes.c_size_t), _P(c_int32), _P(DriverStatus)],
    "IndGetValues": [c_void_p, c_void_p, _P(TypedValueRecord), _P(DriverStatus)],
    "IndCountValues": [c_void_p, c_void_p, _P(HostString), _P(c_int32), _P(DriverStatus)],
    "IndRefresh": [c_void_p],
    "IndGetPersistentInstanceKey": [c_void_p, c_void_p, _P(HostString), _P(DriverStatus)],
    "IndGetInstanceByPersistentInstanceKey": [
        c_void_p, _P(HostString), _P(c_void_p), _P(DriverStatus)],
}
_SERVICES = {
    "CreateToInstExIdDa": ([c_char_p, c_uint32, c_char_p, _P(DriverStatus)], c_void_p),
    "DeleteToInstExIdDa": ([c_void_p], None),
    "DaSetString": ([_P(HostString), c_char_p], None),
    "DaClearString": ([_P(HostString)], None),
    "DaNew": ([c_int32, c_int32], c_void_p),
    "DaDelete": ([c_int32, c_void_p], None),
    "VekHostGetCounts": ([_P(VekHostCounts)], None),
}


def _default_folders():
    """Where the two libraries are looked for, in this order."""
    folders = []
    env = os.environ.get("VEKORV_LIBRARY_DIR")
    if env:
        folders.append(env)
    here = os.path.dirname(os.path.abspath(__file__))
    # A wheel carries both libraries in the package's own lib/ folder.
    if os.path.isdir(os.path.join(here, "lib")):
        folders.append(os.path.join(here, "lib"))
    try:  # written by the install rules
        from . import _location

        folders.extend(_location.LIBRARY_DIRS)
    except ImportError:
        pass
    # The source tree: python/vekorv beside build/native/bin.
    folders.append(os.path.join(here, "..", "..", "build", "native", "bin"))
    return folders


def _open(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    return ctypes.CDLL(path)


class Library:
    """The driver library and the host module, loaded once per process and never unloaded (the
    driver gives back what it still holds through the host's services when the process ends)."""

    def __init__(self, folder=None):
        folders = [folder] if folder else _default_folders()
        self.host = self.driver = None
        for f in folders:
            host = _open(f, "libVekHost.so")
            driver = _open(f, "libVekORV.so") if host else None
            if host and driver:
                self.host, self.driver, self.folder = host, driver, os.path.abspath(f)
                break
        if self.driver is None:
            raise VekorvError(
                None, "", "driver library",
                doing="libVekORV.so and libVekHost.so not found in " + os.pathsep.join(folders))
        for name, args in _EXPORTS.items():
            fn = getattr(self.driver, name)
            fn.argtypes, fn.restype = args, None
            setattr(self, name, _locked(fn))
        for name, (args, result) in _SERVICES.items():
            fn = getattr(self.host, name)
            fn.argtypes, fn.restype = args, result
            setattr(self, name, _locked(fn))
        # IndDriverInit takes the address of the module handle.
        self._handle = c_void_p(self.host._handle)
        st = DriverStatus()
        self.IndDriverInit(byref(self._handle), 0, byref(st))
        code, message = self.take_status(st)
        if code != 0:
            raise VekorvError(code, message, "driver library", doing="IndDriverInit failed")

    # ---- host records ----

    def text(self, s):
        """The bytes of a host string."""
        return ctypes.string_at(s.text) if s.text else b""

    def host_string(self, data):
        s = HostString()
        self.DaSetString(byref(s), data)
        return s

    def take_status(self, st):
        """Code and message of a status record, whose message is given back."""
        message = text(self.text(st.message))
        self.DaClearString(byref(st.message))
        return st.code, message

    def counts(self):
        c = VekHostCounts()
        self.VekHostGetCounts(byref(c))
        return {"strings": c.strings, "arrays": c.arrays, "references": c.references,
                "misuses": c.misuses}


_library = None

# The driver takes its calls one at a time, and the host module's books are plain data: every
# call into either goes through this lock, whichever thread (or garbage collection) makes it.
# An operation of the package (a value read, a key, close()) holds it from its check that the
# tree is open to its last call, so no other thread deletes the driver object in between.
_lock = threading.RLock()


def _locked(fn):
    def call(*args):
        with _lock:
            return fn(*args)

    call.__name__ = fn.__name__
    return call


def library(folder=None):
    global _library
    if _library is None:
        _library = Library(folder)
    elif folder and os.path.abspath(folder) != _library.folder:
        raise VekorvError(None, "", folder,
                          doing="the driver is already loaded from " + _library.folder)
    return _library


def host_counts() -> dict[str, int]:
    """What lives in the substitute host now: strings, arrays, references and misuses."""
    return library().counts()


class Ref:
    """An instance reference the driver handed over, deleted once when given back. Its name
    (bytes), entity and id are read when it arrives, so they stay known after it is deleted."""

    __slots__ = ("ptr", "lib", "name", "entity", "id", "__weakref__")

    def __init__(self, lib, ptr):
        self.lib, self.ptr = lib, ptr
        record = ToInstExIdDa.from_address(ptr)
        self.name = lib.text(record.name)
        self.entity = text(lib.text(record.entity))
        self.id = record.id

    def free(self):
        with _lock:
            if self.ptr:
                ptr, self.ptr = self.ptr, None
                self.lib.DeleteToInstExIdDa(ptr)

    def __del__(self):
        try:
            self.free()
        except Exception:  # the interpreter is ending
            pass


class HostDoubles:
    """A double array of the host, given back with DaDelete when the last numpy array over it is
    gone. numpy reads it through the array interface, so its memory becomes the array's."""

    __slots__ = ("lib", "ptr", "count")

    def __init__(self, lib, ptr, count):
        self.lib, self.ptr, self.count = lib, ptr, count

    @property
    def __array_interface__(self):
        return {"shape": (self.count,), "typestr": "<f8", "data": (self.ptr, False),
                "version": 3}

    def __del__(self):
        try:
            with _lock:
                if self.ptr:
                    ptr, self.ptr = self.ptr, None
                    self.lib.DaDelete(DT_DOUBLE, ptr)
        except Exception:
            pass


class Values:
    """The answer of one value request: its type code and values as Python objects (bytes for
    strings, Ref for references, DateValue pairs for dates), or for doubles taken whole, the
    HostDoubles holding them."""

    __slots__ = ("type", "items", "doubles")

    def __init__(self, type_, items, doubles=None):
        self.type, self.items, self.doubles = type_, items, doubles


def _unescape(value):
    return (value.replace(b"&lt;", b"<").replace(b"&gt;", b">").replace(b"&quot;", b'"')
            .replace(b"&apos;", b"'").replace(b"&amp;", b"&"))


class Driver:
    """One file-system driver object and the calls a host makes on it. A failed call raises
    VekorvError worded as the command-line host words it: subject is what the user asked for.
    The caller holds the lock across every call of one operation (see _lock)."""

    def __init__(self, lib):
        self.lib = lib
        self.handle = c_void_p()
        st = DriverStatus()
        lib.IndCreateDriverObject(byref(self.handle), byref(st))
        code, message = lib.take_status(st)
        if code != 0 or not self.handle:
            raise VekorvError(code or 81, message, "driver library", doing="no driver object")

    def delete(self):
        if self.handle:
            handle, self.handle = self.handle, c_void_p()
            self.lib.IndDeleteDriverObject(handle, 0)

    def _check(self, st, subject, doing):
        code, message = self.lib.take_status(st)
        if code != 0:
            raise VekorvError(code, message, subject, doing=doing)
        return message

    def _with_string(self, fn, data, subject, doing):
        lib = self.lib
        s = lib.host_string(data)
        st = DriverStatus()
        try:
            fn(self.handle, byref(s), byref(st))
            return lib.text(s)
        finally:
            lib.DaClearString(byref(s))
            self._check(st, subject, doing)

    def set_parameter(self, text_):
        self._with_string(self.lib.IndSetParameter, text_, "roots", "the driver refused the roots")

    def get_parameter(self, text_, subject="method"):
        return self._with_string(self.lib.IndGetParameter, text_, subject,
                                 "the method call failed")

    def read_cause(self, key):
        """Why the DAT reader cannot read the measurement of the file instance of a persistent
        key (the named method ReadCauseGet); "" when the driver knows no cause or does not
        answer the method (an unknown method comes back unchanged)."""
        # The key stands in the call as it is, as in every host's call of a named method: the
        # driver takes the text up to the closing tag, and decodes no entities there.
        request = b"<method><ReadCauseGet><instkey>" + key + b"</instkey></ReadCauseGet></method>"
        try:
            answer = self.get_parameter(request)
        except VekorvError:
            return ""
        start, end = answer.find(b"<cause>"), answer.find(b"</cause>")
        if b"<ReadCauseGetresponse>" not in answer or start < 0 or end < start:
            return ""
        return text(_unescape(answer[start + len(b"<cause>"):end])).strip()

    def initialize(self):
        st = DriverStatus()
        self.lib.IndInitialize(self.handle, byref(st))
        self._check(st, "driver library", "IndInitialize failed")

    def set_default_double(self, name, value):
        lib = self.lib
        r = TypedValueRecord()
        lib.DaSetString(byref(r.name), name)
        r.data = lib.DaNew(DT_DOUBLE, 1)
        doing = "cannot set the default " + name.decode()
        if not r.data:
            lib.DaClearString(byref(r.name))
            raise VekorvError(81, "", "novalue", doing=doing)
        ctypes.c_double.from_address(r.data).value = value
        r.type, r.count, r.start, r.requested = DT_DOUBLE, 1, 1, 1
        st = DriverStatus()
        lib.IndSetDefaults(self.handle, byref(r), 1, byref(st))
        lib.DaDelete(DT_DOUBLE, r.data)
        lib.DaClearString(byref(r.name))
        self._check(st, "novalue", doing)

    def count_instances(self, entity):
        lib = self.lib
        e, second = lib.host_string(entity.encode()), HostString()
        count = c_int32(0)
        st = DriverStatus()
        lib.IndCountInstances(self.handle, byref(e), byref(second), 0, byref(count), byref(st))
        lib.DaClearString(byref(e))
        self._check(st, "roots", "cannot count the %s instances" % entity)
        return count.value

    def instances(self, entity):
        """Every instance of a listed entity (the roots), as Refs."""
        n = self.count_instances(entity)
        if n <= 0:
            return []
        lib = self.lib
        e, second = lib.host_string(entity.encode()), HostString()
        words = (ctypes.c_size_t * n)()
        skipped, count = c_int32(0), c_int32(0)
        st = DriverStatus()
        lib.IndGetInstance(self.handle, byref(e), byref(second), 0, n, byref(skipped), words,
                           byref(count), byref(st))
        lib.DaClearString(byref(e))
        refs = [Ref(lib, words[i]) for i in range(min(count.value, n)) if words[i]]
        self._check(st, "roots", "cannot list the %s instances" % entity)
        return refs

    def count_values(self, ref, attribute, subject=""):
        lib = self.lib
        a = lib.host_string(attribute.encode())
        count = c_int32(0)
        st = DriverStatus()
        lib.IndCountValues(self.handle, ref.ptr, byref(a), byref(count), byref(st))
        lib.DaClearString(byref(a))
        self._check(st, subject, 'cannot count "%s"' % attribute)
        return count.value

    def get_values(self, ref, attribute, start=1, count=1, what=None, doing=None):
        """The values of one attribute from start (1 is the first) for count values; a failure
        names what (the subject) and doing (what failed: 'cannot read "<attribute>"')."""
        lib = self.lib
        r = TypedValueRecord()
        lib.DaSetString(byref(r.name), attribute.encode())
        r.start, r.requested = start, count
        st = DriverStatus()
        lib.IndGetValues(self.handle, ref.ptr, byref(r), byref(st))
        lib.DaClearString(byref(r.name))
        try:
            values = self._take(r)
        finally:
            if r.data and not r.flags & VALUE_BORROWED:
                lib.DaDelete(r.type, r.data)
        self._check(st, what or "", doing or 'cannot read "%s"' % attribute)
        return values

    def _take(self, r):
        """The values of an answered record; arrays taken whole are unhooked from the record."""
        lib = self.lib
        if r.flags & VALUE_RESERVED or not r.data or r.count <= 0:
            return Values(0 if r.flags & VALUE_RESERVED else r.type, [])
        n, t = r.count, r.type
        if t == DT_DOUBLE:
            doubles = HostDoubles(lib, r.data, n)
            if not r.flags & VALUE_BORROWED:
                r.data = None  # the array now belongs to HostDoubles
            else:
                doubles.ptr = None
            return Values(t, None, doubles)
        if t in _ELEMENTS:
            return Values(t, list((_ELEMENTS[t] * n).from_address(r.data)))
        if t == DT_DATE:
            dates = (DateValue * n).from_address(r.data)
            return Values(t, [(d.seconds, d.fraction) for d in dates])
        if t == DT_STRING:
            return Values(t, [lib.text(s) for s in (HostString * n).from_address(r.data)])
        if t == DT_REFERENCE:
            words = (c_void_p * n).from_address(r.data)
            return Values(t, [Ref(lib, w) if w else None for w in words])
        return Values(t, [])

    def key(self, ref, subject=""):
        lib = self.lib
        k = HostString()
        st = DriverStatus()
        lib.IndGetPersistentInstanceKey(self.handle, ref.ptr, byref(k), byref(st))
        data = lib.text(k)
        lib.DaClearString(byref(k))
        self._check(st, subject, "no persistent key")
        if not data:
            raise VekorvError(None, "", subject,
                              doing="no persistent key (the driver gave an empty one)")
        return data

    def resolve(self, key):
        lib = self.lib
        k = lib.host_string(key)
        out = c_void_p()
        st = DriverStatus()
        lib.IndGetInstanceByPersistentInstanceKey(self.handle, byref(k), byref(out), byref(st))
        lib.DaClearString(byref(k))
        ref = Ref(lib, out.value) if out.value else None
        subject = "key " + text(key)
        self._check(st, subject, "no instance found")
        if ref is None:
            raise VekorvError(None, "", subject, doing="no instance found")
        return ref

    def refresh(self):
        self.lib.IndRefresh(self.handle)


if sys.byteorder != "little":  # the array interface above names little-endian doubles
    raise ImportError("vekorv needs a little-endian machine")
