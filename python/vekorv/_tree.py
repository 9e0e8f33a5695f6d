"""The objects a person works with: the tree of roots, its directories and files, the
measurements in DAT files, their channels and values. Every object holds the instance reference
the driver gave for it and asks the driver for its attributes when they are first wanted."""
import datetime
import os
import warnings
import weakref

import numpy as np

from . import _native
from ._native import DT_BYTE, DT_DATE, DT_DOUBLE, DT_REFERENCE, DT_STRING, VekorvError

# The value that stands for a missing value unless the tree was opened with another novalue.
UNDEFINED = 1.1111111e300

# Seconds from the epoch of dates (365 days before 0001-01-01) to 0001-01-01.
_YEAR_ZERO = 365 * 86400
_DAY_ONE = datetime.datetime(1, 1, 1)

# Attributes of each entity, as the driver names them (relations left out).
_ENTRY_ATTRIBUTES = ("id", "name", "fullpath", "attributes", "alias", "size", "created",
                     "accessed", "modified")
_MEASUREMENT_ATTRIBUTES = (
    "id", "name", "description", "filename", "origin_keyword", "revision_number", "time_format",
    "novalue", "byte_order", "font_name", "font_size", "prop_font_name", "prop_font_size",
    "addtxt1", "addtxt2", "addtxt3", "addtxt4", "title", "author", "date", "time")
_CHANNEL_ATTRIBUTES = (
    "name", "id", "description", "unit_string", "filename", "storage_mode", "bitmask",
    "no_of_values", "pointer_1st_val", "offset_for_block", "local_ascii_pointer",
    "separator_char", "decimal_char", "exponent_char", "novalues", "monotone", "novalue",
    "display", "minimum", "maximum", "rank", "datatype", "channelnumber", "chndatatype",
    "ChnAttrInt1", "ChnAttrInt2", "ChnAttrInt3", "ChnAttrInt4", "ChnAttrInt5", "ChnAttrTxt1",
    "ChnAttrTxt2", "ChnAttrVal1", "ChnAttrVal2", "ChnAttrVal3", "ChnAttrVal4", "ChnAttrVal5",
    "ChnAttrVal6")
# Strings that are paths: file names on this system's encoding; every other text is in the
# ANSI code page of the header files.
_PATH_ATTRIBUTES = {"name@file", "name@dir", "name@rootdir", "name@rootfile", "fullpath",
                    "alias", "filename"}
_INT32_MAX = 2**31 - 1


def _text(data, path=False):
    return os.fsdecode(data) if path else data.decode("cp1252", "surrogateescape")


def date_of(seconds, fraction=0.0):
    """A date of the driver as a datetime (None for the zero date, which stands for no date); a
    date before year 1, such as a time of day read on its own, as a timedelta since midnight."""
    if seconds == 0 and fraction == 0:
        return None
    since = seconds - _YEAR_ZERO
    micro = round(fraction * 1e6)
    if since < 0:
        return datetime.timedelta(seconds=seconds, microseconds=micro)
    try:
        return _DAY_ONE + datetime.timedelta(seconds=since, microseconds=micro)
    except OverflowError:
        return datetime.timedelta(seconds=seconds, microseconds=micro)


class _Instance:
    """One instance of the driver, held by its reference."""

    _entity_attributes = ()

    def __init__(self, tree, ref):
        self._tree = tree
        self._ref = ref
        tree._hold(ref)
        self._cache = {}

    @property
    def entity(self):
        return self._ref.entity

    @property
    def id(self):
        """The instance id the driver gave (it differs from process to process)."""
        return self._ref.id

    def __eq__(self, other):
        return (isinstance(other, _Instance) and other._tree is self._tree
                and other._ref.entity == self._ref.entity and other._ref.id == self._ref.id)

    def __hash__(self):
        return hash((id(self._tree), self._ref.entity, self._ref.id))

    def _driver(self):
        return self._tree._live_driver()

    def _values(self, attribute, start=1, count=1):
        if self._ref.ptr is None:
            raise ValueError("the tree of this %s is closed" % type(self).__name__.lower())
        what = "%s of %s %r" % (attribute, self.entity, _text(self._ref.name))
        return self._driver().get_values(self._ref, attribute, start, count, what)

    def get(self, attribute):
        """One attribute by any name the driver knows for it (None when it gives no value)."""
        if attribute in self._cache:
            return self._cache[attribute]
        v = self._values(attribute)
        value = self._convert(attribute, v)
        self._cache[attribute] = value
        return value

    def _convert(self, attribute, v):
        if not v.items and v.doubles is None:
            return None
        if v.type == DT_DOUBLE:
            return float(np.asarray(v.doubles)[0])
        first = v.items[0]
        if v.type == DT_STRING:
            return _text(first, attribute in _PATH_ATTRIBUTES
                         or attribute + "@" + self.entity in _PATH_ATTRIBUTES)
        if v.type == DT_BYTE:
            return bytes([first]).decode("cp1252", "surrogateescape")
        if v.type == DT_DATE:
            return date_of(*first)
        if v.type == DT_REFERENCE:
            return first
        return first

    @property
    def attributes(self):
        """Every attribute the driver gives for this instance, by name."""
        out = {}
        for name in self._entity_attributes:
            value = self.get(name)
            if value is not None:
                out[name] = value
        return out

    def _related(self, attribute, start=1, count=None):
        """The references of a relation attribute."""
        if count is None:
            count = self._driver().count_values(self._ref, attribute)
            if count <= 0:
                return []
        v = self._values(attribute, start, count)
        return [r for r in v.items if r is not None] if v.type == DT_REFERENCE else []

    def _one(self, attribute):
        refs = self._related(attribute, 1, 1)
        return refs[0] if refs else None

    def key(self):
        """The persistent key of this instance: a line of text that Tree.resolve turns back
        into it, also in another process with the same roots."""
        return os.fsdecode(self._driver().key(self._ref))


class Entry(_Instance):
    """A root directory, root file, directory or file of the tree."""

    _entity_attributes = _ENTRY_ATTRIBUTES

    @property
    def name(self):
        return _text(self._ref.name, True)

    @property
    def path(self):
        return self.get("fullpath")

    @property
    def is_dir(self):
        return self.entity in ("rootdir", "dir")

    @property
    def size(self):
        return self.get("size")

    @property
    def modified(self):
        return self.get("modified")

    def children(self):
        """The subdirectories, by name."""
        return self._entries("children")

    def files(self):
        """The files the file wildcards show, by name."""
        return self._entries("files")

    def _entries(self, attribute):
        entries = [Entry(self._tree, r) for r in self._related(attribute)]
        return sorted(entries, key=lambda e: e._ref.name)

    @property
    def parent(self):
        ref = self._one("parent")
        return Entry(self._tree, ref) if ref else None

    def measurement(self):
        """The measurement of this DAT file."""
        ref = self._one("measurements")
        if ref is None:
            raise VekorvError(16, "the file holds no measurement",
                              "measurements of %s" % self.path)
        return Measurement(self._tree, ref)

    def __repr__(self):
        kind = {"rootdir": "root directory", "rootfile": "root file"}.get(self.entity,
                                                                          self.entity)
        return "<vekorv.Entry %s %r>" % (kind, self.path or self.name)


class Comment(_Instance):
    """One comment line of a measurement's header."""

    @property
    def name(self):
        return self.get("name")

    @property
    def text(self):
        return self.get("description")

    @property
    def index(self):
        return self.get("CommentIndex")

    def __repr__(self):
        return "<vekorv.Comment %s %r>" % (self.index, self.text)


class Measurement(_Instance):
    """The measurement of one DAT file: its header values and its channels."""

    _entity_attributes = _MEASUREMENT_ATTRIBUTES

    @property
    def name(self):
        """The header file's name without folder and extension."""
        return self.get("name")

    @property
    def path(self):
        """The header file's path."""
        return self.get("filename")

    @property
    def title(self):
        return self.get("title")

    @property
    def author(self):
        return self.get("author")

    @property
    def date(self):
        """Date and time of the header as one datetime (None without a date)."""
        d = self._values("date").items
        t = self._values("time").items
        if not d or d[0] == (0.0, 0.0):
            return None
        seconds, fraction = d[0]
        if t and seconds % 86400 == 0:
            seconds += t[0][0]
            fraction += t[0][1]
        return date_of(seconds, fraction)

    @property
    def channels(self):
        """The channels, by number (0 first) and by name."""
        if "channels" not in self._cache:
            refs = self._related("measurement_quantities")
            self._cache["channels"] = ChannelList([Channel(self._tree, r, self) for r in refs])
        return self._cache["channels"]

    @property
    def comments(self):
        """The comment lines of the header."""
        return [Comment(self._tree, r) for r in self._related("dataset_comments")]

    @property
    def file(self):
        """The file entry the measurement was found in."""
        ref = self._one("file")
        return Entry(self._tree, ref) if ref else None

    def to_pandas(self, undefined="nan"):
        """A DataFrame with one column per channel (implicit channels generated); shorter
        channels are padded with NaN. undefined as for Channel.values."""
        import pandas as pd

        columns = [pd.Series(ch.values(undefined=undefined), name=ch.name, copy=False)
                   for ch in self.channels]
        if not columns:
            return pd.DataFrame()
        return pd.concat(columns, axis=1)

    def to_xarray(self):
        """An xarray.Dataset of the channels, laid out as `vekorv export` writes netCDF: see
        vekorv._xarray."""
        from . import _xarray

        return _xarray.dataset(self)

    def __repr__(self):
        date = self.date
        names = ", ".join(ch._label() for ch in self.channels)
        return "<vekorv.Measurement %r%s%s, %d channels: %s>" % (
            self.title or self.name, " " + str(date) if date else "",
            " from " + self.path if self.path else "", len(self.channels), names)


class Channel(_Instance):
    """One channel of a measurement."""

    _entity_attributes = _CHANNEL_ATTRIBUTES

    def __init__(self, tree, ref, measurement=None):
        super().__init__(tree, ref)
        self._measurement = measurement

    @property
    def name(self):
        return _text(self._ref.name)

    @property
    def number(self):
        """The channel's position in its measurement, 0 for the first."""
        return self.get("channelnumber") - 1

    @property
    def unit(self):
        return self.get("unit_string")

    @property
    def description(self):
        return self.get("description")

    @property
    def length(self):
        return self.get("no_of_values")

    def __len__(self):
        return self.length

    @property
    def datatype(self):
        """The stored type ("REAL64", "INT16", ...); None for an implicit channel."""
        return None if self.implicit else self.get("chndatatype")

    @property
    def measurement(self):
        if self._measurement is None:
            self._measurement = Measurement(self._tree, self._one("measurement"))
        return self._measurement

    def _column(self):
        if "column" not in self._cache:
            self._cache["column"] = _Column(self._tree, self._one("local_columns"))
        return self._cache["column"]

    @property
    def implicit(self):
        """True when the values are start + i * increment and nothing is stored."""
        return self._column().get("sequence_representation") == "implicit_linear"

    @property
    def generation(self):
        """(start value, increment) of an implicit channel; None for a stored one."""
        if not self.implicit:
            return None
        v = self._column()._values("generation_parameters", 1, 2)
        return tuple(float(x) for x in np.asarray(v.doubles)) if v.doubles else None

    def values(self, start=0, count=None, undefined=None):
        """The values from start (0 is the first) for count values (all up to the end when
        None) as a float64 array. A range that reaches past the end is cut; one that starts
        past the end is an error (code 14).

        undefined: None keeps what the driver gives for a missing value (1.1111111e+300 unless
        the tree was opened with another novalue); "nan" or a number puts that there instead.
        """
        if start < 0 or (count is not None and count < 0):
            raise ValueError("start and count must not be negative")
        length = self.length
        if count is None:
            count = max(length - start, 0)
        count = min(count, _INT32_MAX)
        if self.implicit:
            a = self._generated(start, count, length)
        else:
            a = self._stored(start, count)
        if undefined is not None:
            self._tree._replace_undefined(a, undefined)
        return a

    def __array__(self, dtype=None):
        a = self.values()
        return a if dtype is None else a.astype(dtype)

    def _stored(self, start, count):
        if start >= _INT32_MAX:  # past every channel the driver can hold
            raise VekorvError(14, "", "values of channel %r from %d" % (self.name, start))
        col = self._column()
        if "sequence" not in self._cache:
            ref = col._one("values")
            if ref is None:
                raise VekorvError(150, "the channel has no value sequence",
                                  "values of channel %r" % self.name)
            self._cache["sequence"] = _Instance(self._tree, ref)
        seq = self._cache["sequence"]
        v = seq._values("values", start + 1, count)
        if v.doubles is None:
            return np.empty(0, dtype=np.float64)
        return np.asarray(v.doubles)

    def _generated(self, start, count, length):
        if start > length:
            raise VekorvError(14, "", "values of channel %r from %d" % (self.name, start))
        first, step = self.generation
        n = min(count, length - start)
        # Value i is i * increment + start value, rounded as the driver does.
        return np.arange(start, start + n, dtype=np.float64) * step + first

    def _label(self):
        return "%s [%s]" % (self.name, self.unit) if self.unit else self.name

    def __repr__(self):
        kind = "implicit" if self.implicit else self.datatype
        return "<vekorv.Channel %d %s %s, %d values>" % (
            self.number, repr(self.name) + (" [%s]" % self.unit if self.unit else ""), kind,
            self.length)


class _Column(_Instance):
    """The local column of a channel: how its values are represented."""


class ChannelList:
    """The channels of a measurement, by number and by name (the first of that name)."""

    def __init__(self, channels):
        self._list = channels

    def __len__(self):
        return len(self._list)

    def __iter__(self):
        return iter(self._list)

    def __getitem__(self, key):
        if isinstance(key, str):
            for ch in self._list:
                if ch.name == key:
                    return ch
            raise KeyError(key)
        return self._list[key]

    def __contains__(self, key):
        if isinstance(key, str):
            return any(ch.name == key for ch in self._list)
        return key in self._list

    def names(self):
        return [ch.name for ch in self._list]

    def __repr__(self):
        return "<vekorv.ChannelList %s>" % ", ".join(ch._label() for ch in self._list)


def _escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def roots_text(roots, file_wildcards=None, dir_wildcards=None):
    """The parameter text for a list of roots: paths, or (path, alias) pairs; a path that is a
    directory becomes a root directory, anything else a root file. A str is taken as a roots
    text of its own (plain or XML) and passed on unchanged."""
    if isinstance(roots, (str, bytes)):
        text = os.fsencode(roots)
    else:
        if isinstance(roots, os.PathLike):
            roots = [roots]
        parts = []
        for root in roots:
            alias = None
            if isinstance(root, tuple):
                root, alias = root
            path = os.path.abspath(os.fsdecode(root))
            kind = "rootdir" if os.path.isdir(path) else "rootfile"
            attr = ' alias="%s"' % _escape(alias) if alias is not None else ""
            parts.append("<%s%s>%s</%s>" % (kind, attr, _escape(path), kind))
        text = os.fsencode("".join(parts))
    if file_wildcards is not None:
        text += os.fsencode("<FileWldCrd>%s</FileWldCrd>" % _escape(_wildcards(file_wildcards)))
    if dir_wildcards is not None:
        text += os.fsencode("<DirWldCrd>%s</DirWldCrd>" % _escape(_wildcards(dir_wildcards)))
    return text


def _wildcards(w):
    return w if isinstance(w, str) else ";".join(w)


class Tree:
    """The roots given to one driver object, and everything found below them. Use it as a
    context manager, or call close(): that gives back every reference the driver handed over
    and deletes the driver object. Value arrays already returned stay valid."""

    def __init__(self, roots, novalue=None, file_wildcards=None, dir_wildcards=None,
                 library_dir=None):
        lib = _native.library(library_dir)
        self._refs = weakref.WeakSet()
        self._driver = _native.Driver(lib)
        try:
            if novalue is not None:
                self._driver.set_default_double(b"NOVALUE", float(novalue))
            self._driver.set_parameter(roots_text(roots, file_wildcards, dir_wildcards))
            self._driver.initialize()
        except BaseException:
            self._driver.delete()
            raise
        self.undefined = UNDEFINED if novalue is None else float(novalue)

    def _hold(self, ref):
        self._refs.add(ref)

    def _live_driver(self):
        if self._driver is None:
            raise ValueError("the tree is closed")
        return self._driver

    def close(self):
        if self._driver is None:
            return
        for ref in list(self._refs):
            ref.free()
        self._refs = weakref.WeakSet()
        self._driver.delete()
        self._driver = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def roots(self):
        """The root directories, then the root files, in the order given."""
        d = self._live_driver()
        return [Entry(self, r) for kind in ("rootdir", "rootfile") for r in d.instances(kind)]

    def files(self):
        """Every file below the roots that the file wildcards show (root files included),
        directory by directory, by name."""
        seen = set()

        def walk(entry):
            if not entry.is_dir:
                yield entry
                return
            real = os.path.realpath(entry.path or "")
            if real in seen:  # a link back up the tree
                return
            seen.add(real)
            yield from entry.files()
            for child in entry.children():
                yield from walk(child)

        for root in self.roots:
            yield from walk(root)

    def measurements(self, errors="warn"):
        """The measurement of every DAT file below the roots. A file that cannot be read is
        reported by a warning (errors="warn"), raises its VekorvError ("raise") or is passed
        over ("ignore")."""
        if errors not in ("warn", "raise", "ignore"):
            raise ValueError("errors must be 'warn', 'raise' or 'ignore'")
        for f in self.files():
            try:
                m = f.measurement()
            except VekorvError as e:
                if errors == "raise":
                    raise
                if errors == "warn":
                    warnings.warn(str(e), RuntimeWarning, stacklevel=2)
                continue
            yield m

    def entry(self, path):
        """The entry of a path below the roots (or of a root)."""
        target = os.path.normpath(os.path.abspath(os.fsdecode(path)))
        for root in self.roots:
            rp = root.path
            if not rp:  # a root that does not exist has no path
                continue
            rp = os.path.normpath(rp)
            if target == rp:
                return root
            if not root.is_dir or not target.startswith(rp.rstrip(os.sep) + os.sep):
                continue
            entry = root
            names = os.path.relpath(target, rp).split(os.sep)
            for i, name in enumerate(names):
                last = i == len(names) - 1
                found = [e for e in entry.children() if e.name == name]
                if not found and last:
                    found = [e for e in entry.files() if e.name == name]
                if not found:
                    break
                entry = found[0]
            else:
                return entry
        raise VekorvError(16, "no root shows %s" % target, "finding " + os.fsdecode(path))

    def measurement(self, path):
        """The measurement of the DAT file at a path below the roots."""
        return self.entry(path).measurement()

    def resolve(self, key):
        """The instance of a persistent key: an Entry, Measurement, Channel or Comment."""
        ref = self._live_driver().resolve(os.fsencode(key))
        kind = ref.entity
        if kind in ("rootdir", "rootfile", "dir", "file"):
            return Entry(self, ref)
        if kind == "ZELMatrix":
            return Measurement(self, ref)
        if kind == "ZELChannel":
            return Channel(self, ref)
        if kind == "DataSetComment":
            return Comment(self, ref)
        return _Instance(self, ref)

    def refresh(self):
        """Reads the headers of the measurements opened so far again."""
        self._live_driver().refresh()

    def to_netcdf(self, path, compress=0, errors="warn"):
        """Writes every measurement below the roots into one netCDF-4 file, a group each, as
        `vekorv export FOLDER -o FILE.nc` does: see vekorv._xarray.tree_to_netcdf."""
        from . import _xarray

        return _xarray.tree_to_netcdf(self, path, compress, errors)

    def _replace_undefined(self, a, undefined):
        repl = np.nan if isinstance(undefined, str) and undefined.lower() == "nan" \
            else float(undefined)
        u = self.undefined
        mask = np.isnan(a) if u != u else (a == u)
        np.putmask(a, mask, repl)

    def __repr__(self):
        if self._driver is None:
            return "<vekorv.Tree closed>"
        return "<vekorv.Tree %s>" % ", ".join(r.path or r.name for r in self.roots)


def open(roots, novalue=None, file_wildcards=None, dir_wildcards=None, library_dir=None):
    """A Tree over roots: a list of paths (folders and DAT files), or (path, alias) pairs; or a
    roots text in the driver's plain or XML form.

    novalue: the value that stands for a missing value (default 1.1111111e+300).
    file_wildcards, dir_wildcards: which files and subdirectories are shown ("*.dat" and "*.*"
    unless given), a list or a ";"-separated text.
    library_dir: the folder of libVekORV.so and libVekHost.so (default: $VEKORV_LIBRARY_DIR,
    the install's library folder, then the build tree's).
    """
    return Tree(roots, novalue, file_wildcards, dir_wildcards, library_dir)
