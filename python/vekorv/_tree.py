"""The objects a person works with: the tree of roots, its directories and files, the
measurements in DAT files, their channels and values. Every object holds the instance reference
the driver gave for it and asks the driver for its attributes when they are first wanted."""
from __future__ import annotations

import datetime
import os
import warnings
import weakref
import xml.etree.ElementTree as ElementTree
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Literal, Optional, Sequence, Union

import numpy as np

from . import _native
from ._native import (DT_BYTE, DT_DATE, DT_DOUBLE, DT_REFERENCE, DT_STRING, ClosedError,
                      DriverText, NoAccessError, NoChannelError, NotFoundError, VekorvError,
                      VekorvWarning, text, to_driver)

if TYPE_CHECKING:
    import matplotlib.figure
    import numpy
    import pandas
    import xarray

# What the public functions take.
PathText = Union[str, bytes, "os.PathLike[str]"]
Roots = Union[PathText, Sequence[Union[PathText, tuple[PathText, str]]]]
Wildcards = Union[str, Iterable[str], None]
Undefined = Union[Literal["nan", "raw", "mask"], float]
Errors = Literal["warn", "raise", "ignore"]

_lock = _native._lock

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
_INT32_MAX = 2**31 - 1
# Bytes of one stored value of each data type (ASCII and unknown types have none).
_WIDTHS = {"INT16": 2, "INT32": 4, "WORD8": 1, "WORD16": 2, "WORD32": 4, "TWOC12": 2,
           "TWOC16": 2, "REAL32": 4, "REAL48": 6, "REAL64": 8}
# Values read per request when every step-th value is wanted, so that memory stays bounded.
_STEP_PIECE = 1 << 22


def _fs(path):
    """A path text of the driver as the file system names it."""
    return os.fsdecode(to_driver(path))


def _values_in_file(size, begin, width, stride, block):
    """How many values a data file of size bytes holds for a channel whose first value stands
    begin values of width bytes into it; in a BLOCK file values are stride bytes apart. None
    when that cannot be worked out."""
    if width <= 0 or begin < 0 or size < 0:
        return None
    first = begin * width
    if size < first + width:
        return 0
    step = stride if block else width
    if step <= 0:
        return None
    return (size - first - width) // step + 1


def _undefined_mode(undefined):
    """"nan", "raw", "mask" or a float; None is "raw" (as the package had it before)."""
    if undefined is None:
        return "raw"
    if isinstance(undefined, str) and undefined.lower() in ("nan", "raw", "mask"):
        return undefined.lower()
    if isinstance(undefined, (int, float, np.integer, np.floating)) and not isinstance(
            undefined, bool):
        return float(undefined)
    raise ValueError('undefined: "nan", "raw", "mask" or a number, not %r' % (undefined,))


def _whole(name, value, least):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < least:
        raise ValueError("%s: a whole number from %d, not %r" % (name, least, value))
    return int(value)


def date_of(seconds: float, fraction: float = 0.0
            ) -> Union[datetime.datetime, datetime.timedelta, None]:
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
    """One instance of the driver, held by its reference. Every operation takes the package's
    lock, checks that the tree is open and makes its driver calls before it lets go; facts read
    from the driver are kept until the tree is refreshed."""

    _entity_attributes = ()

    def __init__(self, tree, ref, label=None):
        self._tree = tree
        self._ref = ref
        tree._hold(ref)
        self._cache = {}
        self._generation = tree._generation
        self._label_text = label

    @property
    def entity(self) -> str:
        return self._ref.entity

    @property
    def id(self) -> int:
        """The instance id the driver gave (it differs from process to process)."""
        return self._ref.id

    @property
    def _label(self):
        """How errors name this instance: what the user asked for."""
        return self._label_text or self._default_label()

    def _default_label(self):
        return text(self._ref.name)

    def __eq__(self, other):
        return (isinstance(other, _Instance) and other._tree is self._tree
                and other._ref.entity == self._ref.entity and other._ref.id == self._ref.id)

    def __hash__(self):
        return hash((id(self._tree), self._ref.entity, self._ref.id))

    def _live(self):
        """The driver object, for an operation that holds the lock; raises ClosedError when the
        tree is closed. After a refresh the facts kept so far are dropped."""
        tree = self._tree
        d = tree._driver
        if d is None or self._ref.ptr is None:
            raise ClosedError(self._label)
        if self._generation != tree._generation:
            before, self._generation = self._generation, tree._generation
            self._cache.clear()
            try:
                self._refreshed(d)
            except BaseException:
                self._generation = before  # looked at again by the next operation
                raise
        return d

    def _refreshed(self, d):
        """Called within an operation when the tree was refreshed since the last one."""

    def _values(self, attribute, start=1, count=1):
        with _lock:
            d = self._live()
            return d.get_values(self._ref, attribute, start, count, self._label)

    def get(self, attribute: str) -> Any:
        """One attribute by any name the driver knows for it (None when it gives no value)."""
        with _lock:
            self._live()
            if attribute in self._cache:
                return self._cache[attribute]
            value = self._convert(self._values(attribute))
            self._cache[attribute] = value
            return value

    def _convert(self, v):
        if not v.items and v.doubles is None:
            return None
        if v.type == DT_DOUBLE:
            return float(np.asarray(v.doubles)[0])
        first = v.items[0]
        if v.type == DT_STRING:
            return DriverText(first)
        if v.type == DT_BYTE:
            return text(bytes([first]))
        if v.type == DT_DATE:
            return date_of(*first)
        return first

    @property
    def attributes(self) -> dict[str, Any]:
        """Every attribute the driver gives for this instance, by name."""
        with _lock:
            out = {}
            for name in self._entity_attributes:
                value = self.get(name)
                if value is not None:
                    out[name] = value
            return out

    def _related(self, attribute, start=1, count=None):
        """The references of a relation attribute."""
        with _lock:
            d = self._live()
            if count is None:
                count = d.count_values(self._ref, attribute, self._label)
                if count <= 0:
                    return []
            v = d.get_values(self._ref, attribute, start, count, self._label)
            return [r for r in v.items if r is not None] if v.type == DT_REFERENCE else []

    def _one(self, attribute):
        refs = self._related(attribute, 1, 1)
        return refs[0] if refs else None

    def key(self) -> str:
        """The persistent key of this instance: a line of text that resolve() turns back into
        it, also in another process with the same roots."""
        with _lock:
            d = self._live()
            return DriverText(d.key(self._ref, self._label))


class Entry(_Instance):
    """A root directory, root file, directory or file of the tree."""

    _entity_attributes = _ENTRY_ATTRIBUTES

    def _default_label(self):
        return self._cache.get("fullpath") or text(self._ref.name)

    @property
    def name(self) -> str:
        return DriverText(self._ref.name)

    @property
    def path(self) -> Optional[str]:
        return self.get("fullpath")

    @property
    def is_dir(self) -> bool:
        return self.entity in ("rootdir", "dir")

    @property
    def size(self) -> Optional[int]:
        return self.get("size")

    @property
    def modified(self) -> Optional[datetime.datetime]:
        return self.get("modified")

    def children(self) -> list[Entry]:
        """The subdirectories, by name."""
        return self._entries("children")

    def files(self) -> list[Entry]:
        """The files the file wildcards show, by name."""
        return self._entries("files")

    def _entries(self, attribute):
        entries = [Entry(self._tree, r) for r in self._related(attribute)]
        return sorted(entries, key=lambda e: e._ref.name)

    @property
    def parent(self) -> Optional[Entry]:
        ref = self._one("parent")
        return Entry(self._tree, ref) if ref else None

    def measurement(self) -> Measurement:
        """The measurement of this DAT file. A header the DAT reader cannot read raises
        VekorvError with the driver's code and message and the reader's cause, e.g.
        'run.dat: cannot read "measurements" (code 62: ...): run.dat: line 4: ...'."""
        with _lock:
            d = self._live()
            label = self._label_text or self.path or self.name
            try:
                v = d.get_values(self._ref, "measurements", 1, 1, label)
            except VekorvError as e:
                if e.code != 62:
                    raise
                raise VekorvError(e.code, e.message, label, doing=e.doing,
                                  cause=self._read_cause(d)) from None
            refs = [r for r in v.items if r is not None] if v.type == DT_REFERENCE else []
            if not refs:
                raise VekorvError(None, "", label, doing="the file has no measurement")
            return Measurement(self._tree, refs[0], label)

    def _read_cause(self, d):
        try:
            return d.read_cause(d.key(self._ref, self._label))
        except VekorvError:
            return ""

    def __repr__(self):
        kind = {"rootdir": "root directory", "rootfile": "root file"}.get(self.entity,
                                                                          self.entity)
        return "<vekorv.Entry %s %r>" % (kind, self._cache.get("fullpath") or self.name)


class Comment(_Instance):
    """One comment line of a measurement's header."""

    @property
    def name(self) -> Optional[str]:
        return self.get("name")

    @property
    def text(self) -> Optional[str]:
        return self.get("description")

    @property
    def index(self) -> Optional[int]:
        return self.get("CommentIndex")

    def __repr__(self):
        return "<vekorv.Comment %s %r>" % (self.index, self.text)


class Measurement(_Instance):
    """The measurement of one DAT file: its header values and its channels."""

    _entity_attributes = _MEASUREMENT_ATTRIBUTES

    def _default_label(self):
        return self._cache.get("filename") or text(self._ref.name)

    @property
    def name(self) -> str:
        """The header file's name without folder and extension."""
        return self.get("name")

    @property
    def path(self) -> str:
        """The header file's path."""
        return self.get("filename")

    @property
    def title(self) -> Optional[str]:
        return self.get("title")

    @property
    def author(self) -> Optional[str]:
        return self.get("author")

    @property
    def date(self) -> Union[datetime.datetime, datetime.timedelta, None]:
        """Date and time of the header as one datetime (None without a date, and for a header
        without a date format, key 110, whose texts no date is read from: see date_text)."""
        with _lock:
            written = self._header_dates()
            if written is not None and not written[2]:
                return None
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
    def date_text(self) -> Optional[str]:
        """Date and time as the header writes them (keys 104 and 105, one space between), e.g.
        "17.03.2021 12:34:56", whatever its date format; None when it writes neither."""
        with _lock:
            written = self._header_dates()
        if written is None:
            return None
        joined = b" ".join(t for t in written[:2] if t)
        return DriverText(joined) if joined else None

    def _header_dates(self):
        """The header's texts of keys 104, 105 and 110 as bytes, from the driver's method
        HeaderDateGet; None when the driver gives none."""
        with _lock:
            d = self._live()
            try:
                key = d.key(self._ref, self._label)
                answer = d.get_parameter(b"<method><HeaderDateGet><instkey>" + key +
                                         b"</instkey></HeaderDateGet></method>", self._label)
            except VekorvError:
                return None
        head, tail = b"<HeaderDateGetresponse>", b"</HeaderDateGetresponse>"
        start, end = answer.find(head), answer.rfind(tail)
        if start < 0 or end < start + len(head):
            return None
        body = answer[start + len(head):end]
        texts = []
        for name in (b"date", b"time", b"format"):
            a, b = body.find(b"<" + name + b">"), body.find(b"</" + name + b">")
            if a < 0 or b < a:
                return None
            texts.append(_native._unescape(body[a + len(name) + 2:b]))
        return tuple(texts)

    @property
    def channels(self) -> ChannelList:
        """The channels, by number (0 first) and by name."""
        with _lock:
            self._live()
            if "channels" not in self._cache:
                refs = self._related("measurement_quantities")
                self._cache["channels"] = ChannelList(
                    [Channel(self._tree, r, self) for r in refs], self._label)
            return self._cache["channels"]

    @property
    def comments(self) -> list[Comment]:
        """The comment lines of the header."""
        with _lock:
            return [Comment(self._tree, r, self._label) for r in self._related("dataset_comments")]

    @property
    def file(self) -> Optional[Entry]:
        """The file entry the measurement was found in."""
        ref = self._one("file")
        return Entry(self._tree, ref) if ref else None

    def time_channel(self) -> Optional[Channel]:
        """The channel that holds the time: the one the header marks "TIME" (key 260), else
        the first implicit channel; None when there is neither."""
        with _lock:
            channels = list(self.channels)
            for ch in channels:
                if ch.get("display") == "time":
                    return ch
            for ch in channels:
                if ch.implicit:
                    return ch
        return None

    def to_pandas(self, undefined: Undefined = "nan", index: Union[str, int, None] = None,
                  strict: bool = False) -> pandas.DataFrame:
        """A DataFrame with one column per channel (implicit channels generated); shorter
        channels are padded with NaN. undefined and strict as for Channel.values ("mask" gives
        NaN, as a DataFrame has no mask). df.attrs["units"] holds each channel's unit by name.

        index: None for positions 0, 1, ...; "time" for the time channel (see time_channel());
        a channel name or number for that channel; the index channel is then no column."""
        import pandas as pd

        mode = _undefined_mode(undefined)
        if mode == "mask":
            mode = "nan"
        channels = list(self.channels)
        at = None
        if index is not None:
            if isinstance(index, str) and index == "time" and "time" not in self.channels:
                ch = self.time_channel()
                if ch is None:
                    raise VekorvError(None, "", self._label + ":", doing=(
                        'no time channel (none is marked "TIME", none is implicit)'))
            elif isinstance(index, str):
                ch = self.channels[index]
            else:
                try:
                    ch = self.channels[index]
                except IndexError:
                    raise NoChannelError(self._label, index, self.channels.names()) from None
            at = channels.index(ch)
        columns = [pd.Series(ch.values(undefined=mode, strict=strict, _stacklevel=3),
                             name=ch.name, copy=False) for ch in channels]
        df = pd.concat(columns, axis=1) if columns else pd.DataFrame()
        if at is not None:
            ix = pd.Index(df.iloc[:, at].to_numpy(), name=channels[at].name)
            df = df.iloc[:, [k for k in range(len(channels)) if k != at]]
            df.index = ix
        df.attrs["units"] = {ch.name: ch.unit or "" for ch in channels}
        return df

    def to_xarray(self) -> xarray.Dataset:
        """An xarray.Dataset of the channels, laid out as `vekorv export` writes netCDF: see
        vekorv._xarray."""
        from . import _xarray

        return _xarray.dataset(self)

    def plot(self, channels: Union[str, int, Channel, Sequence[Union[str, int, Channel]], None]
             = None) -> matplotlib.figure.Figure:
        """A matplotlib Figure of the channels (all but the implicit ones when None; else names,
        numbers from 0 or Channel objects), as `vekorv plot` draws them: one panel per unit
        under the shared time axis, a gap where a value is undefined. See vekorv._plot."""
        from . import _plot

        return _plot.plot_measurement(self, channels)

    def _repr_html_(self) -> str:
        from . import _repr

        return _repr.measurement_html(self)

    def __repr__(self):
        date = self.date
        names = ", ".join(ch._labelled() for ch in self.channels)
        return "<vekorv.Measurement %r%s%s, %d channels: %s>" % (
            self.title or self.name, " " + str(date) if date else "",
            " from " + self.path if self.path else "", len(self.channels), names)


class _ShortFile:
    """A data file that holds fewer values than the header claims."""

    def __init__(self, claimed, held, data_file, message):
        self.claimed, self.held, self.data_file, self.message = claimed, held, data_file, message

    @property
    def doing(self):
        return "the header claims %d values, the data file %s holds %d" % (
            self.claimed, self.data_file, self.held)


class Channel(_Instance):
    """One channel of a measurement."""

    _entity_attributes = _CHANNEL_ATTRIBUTES

    def __init__(self, tree, ref, measurement=None):
        super().__init__(tree, ref)
        self._measurement = measurement
        self._gone = None  # the measurement's channel count, once this channel is beyond it

    def _default_label(self):
        m = self._measurement
        return "%s:%s" % (m._label if m is not None else "", self._cache.get("name") or
                          text(self._ref.name))

    def _live(self):
        d = super()._live()
        if self._gone is not None:
            raise VekorvError(None, "", self._label, doing=(
                "the channel no longer exists (the measurement has %d channels)" % self._gone))
        return d

    def _refreshed(self, d):
        # The driver keeps a channel by its position: after a refresh that shrank the header a
        # channel beyond the new count has no values and no name.
        self._gone = None
        m = self.measurement
        count = d.count_values(m._ref, "measurement_quantities", m._label)
        number = self.get("channelnumber")
        if number is None or number > count:
            self._gone = count

    @property
    def name(self) -> str:
        return self.get("name") or DriverText(self._ref.name)

    @property
    def number(self) -> int:
        """The channel's position in its measurement, 0 for the first."""
        return self.get("channelnumber") - 1

    @property
    def unit(self) -> Optional[str]:
        return self.get("unit_string")

    @property
    def description(self) -> Optional[str]:
        return self.get("description")

    @property
    def length(self) -> int:
        """The number of values the header claims."""
        return self.get("no_of_values")

    def __len__(self):
        return self.length

    @property
    def datatype(self) -> Optional[str]:
        """The stored type ("REAL64", "INT16", ...); None for an implicit channel."""
        with _lock:
            return None if self.implicit else self.get("chndatatype")

    @property
    def measurement(self) -> Measurement:
        with _lock:
            if self._measurement is None:
                ref = self._one("measurement")
                m = Measurement(self._tree, ref)
                m.path  # its label
                self._measurement = m
            return self._measurement

    def _column(self):
        with _lock:
            self._live()
            if "column" not in self._cache:
                self._cache["column"] = _Column(self._tree, self._one("local_columns"),
                                                self._label)
            return self._cache["column"]

    @property
    def implicit(self) -> bool:
        """True when the values are start + i * increment and nothing is stored."""
        return self._column().get("sequence_representation") == "implicit_linear"

    @property
    def generation(self) -> Optional[tuple[float, float]]:
        """(start value, increment) of an implicit channel; None for a stored one."""
        with _lock:
            if not self.implicit:
                return None
            v = self._column()._values("generation_parameters", 1, 2)
        return tuple(float(x) for x in np.asarray(v.doubles)) if v.doubles else None

    def values(self, start: int = 0, count: Optional[int] = None, undefined: Undefined = "nan",
               step: int = 1, strict: bool = False, _stacklevel: int = 2) -> numpy.ndarray:
        """The values from start (0 is the first) for count values (all up to the end when
        None) as a float64 array; with step, every step-th of them from the first, as
        a[start:start + count:step] would give. A range that reaches past the end is cut; one
        that starts past the end is an error (code 14).

        undefined: what stands where the channel has no value: "nan" (NaN), "raw" (what the
        driver gives: 1.1111111e+300 unless the tree was opened with another novalue), "mask"
        (a numpy.ma.MaskedArray masking them), or a number.

        When the data file holds fewer values than the header claims, what it holds is given
        with a VekorvWarning saying both numbers; strict=True raises VekorvError instead.
        """
        mode = _undefined_mode(undefined)
        start = _whole("start", start, 0)
        step = _whole("step", step, 1)
        if count is not None:
            count = _whole("count", count, 0)
        with _lock:
            self._live()
            a, short = self._read(start, count, step)
            label = self._label
        if short is not None:
            if strict:
                raise VekorvError(65, short.message, label, doing=short.doing)
            line = VekorvError(65, short.message, label, doing=short.doing).line
            w = VekorvWarning(line, 65)
            w.claimed, w.held, w.data_file = short.claimed, short.held, short.data_file
            warnings.warn(w, stacklevel=_stacklevel)
        return self._tree._apply_undefined(a, mode)

    def __array__(self, dtype=None, copy=None):
        a = self.values()
        return a if dtype is None else a.astype(dtype)

    def _read(self, start, count, step):
        length = self.length or 0
        if start > length:
            raise VekorvError(14, "", self._label, doing=(
                "start %d lies beyond the end of the channel (%d values)" % (start, length)))
        span = length - start if count is None else min(count, length - start)
        count = -(-span // step)  # every step-th value of the span, from its first
        if self.implicit:
            return self._generated(start, count, step), None
        return self._stored(start, count, step, length)

    def _stored(self, start, count, step, length):
        d = self._live()
        seq = self._sequence()
        short = self._cache.get("short")
        usable = length if short is None else short.held
        parts, pos, left = [], start, count
        while left > 0 and pos < usable:
            n = left if step == 1 else min(left, max(_STEP_PIECE // step, 1))
            span = min((n - 1) * step + 1, usable - pos, _INT32_MAX)
            try:
                v = d.get_values(seq._ref, "values", pos + 1, span, self._label,
                                 doing="cannot read the values")
            except VekorvError as e:
                if short is not None:
                    raise
                short = self._short_file(length, e)
                if short is None:
                    raise
                self._cache["short"] = short
                usable = short.held
                continue
            a = np.asarray(v.doubles) if v.doubles is not None else np.empty(0, np.float64)
            if step > 1:
                a = a[::step].copy()  # lets the host's array go
            parts.append(a)
            pos += len(a) * step
            left -= len(a)
            if len(a) < n:
                break
        if not parts:
            return np.empty(0, dtype=np.float64), short
        return (parts[0] if len(parts) == 1 else np.concatenate(parts)), short

    def _sequence(self):
        if "sequence" not in self._cache:
            ref = self._column()._one("values")
            if ref is None:
                raise VekorvError(None, "", self._label, doing="the channel has no value sequence")
            self._cache["sequence"] = _Instance(self._tree, ref, self._label)
        return self._cache["sequence"]

    def _short_file(self, length, error):
        """The short data file behind a failed read, or None when the data file holds what the
        header claims (or its size says nothing)."""
        data_file = self._data_file()
        width = _WIDTHS.get(self.get("chndatatype") or "", 0)
        if not data_file or width == 0:
            return None
        try:
            size = os.stat(to_driver(data_file)).st_size
        except OSError:
            return None
        held = _values_in_file(size, self.get("pointer_1st_val") or 0, width,
                               self.get("offset_for_block") or 0,
                               self.get("storage_mode") == "BLOCK")
        if held is None or held >= length:
            return None
        return _ShortFile(length, held, data_file, error.message if error.code == 65 else "")

    def _data_file(self):
        """The path of the data file: as the driver names it when that exists, else found in
        the header's folder."""
        name = self.get("filename")
        if not name:
            return name
        fs = _fs(name)
        if os.path.isabs(fs) or os.path.exists(fs):
            return name
        header = self.measurement.path
        return text(os.fsencode(os.path.join(os.path.dirname(_fs(header or "")), fs)))

    def _generated(self, start, count, step):
        g = self.generation
        if g is None:
            raise VekorvError(None, "", self._label,
                              doing="the implicit channel has no start value and increment")
        first, increment = g
        # Value i is i * increment + start value, rounded as the driver does.
        positions = np.arange(start, start + count * step, step, dtype=np.float64)[:count]
        return positions * increment + first

    def _labelled(self):
        return "%s [%s]" % (self.name, self.unit) if self.unit else self.name

    def plot(self) -> matplotlib.figure.Figure:
        """A matplotlib Figure of this channel over its measurement's time (see
        Measurement.plot)."""
        from . import _plot

        return _plot.plot_channels([self])

    def _repr_html_(self) -> str:
        from . import _repr

        return _repr.channel_html(self)

    def __repr__(self):
        kind = "implicit" if self.implicit else self.datatype
        return "<vekorv.Channel %d %s %s, %d values>" % (
            self.number, repr(self.name) + (" [%s]" % self.unit if self.unit else ""), kind,
            self.length)


class _Column(_Instance):
    """The local column of a channel: how its values are represented."""


class ChannelList:
    """The channels of a measurement, by number and by name (the first of that name)."""

    def __init__(self, channels, label=""):
        self._list = channels
        self._label = label

    def __len__(self) -> int:
        return len(self._list)

    def __iter__(self) -> Iterator[Channel]:
        return iter(self._list)

    def __getitem__(self, key: Union[int, str]) -> Channel:
        if isinstance(key, str):
            for ch in self._list:
                if ch.name == key:
                    return ch
            raise NoChannelError(self._label, key, self.names())
        return self._list[key]

    def __contains__(self, key: Union[str, Channel]) -> bool:
        if isinstance(key, str):
            return any(ch.name == key for ch in self._list)
        return key in self._list

    def names(self) -> list[str]:
        return [ch.name for ch in self._list]

    def __repr__(self):
        return "<vekorv.ChannelList %s>" % ", ".join(ch._labelled() for ch in self._list)


def _escape(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _checked_root(path):
    """A root path made absolute against the working folder; raises NotFoundError or
    NoAccessError (both VekorvError) when it does not exist or cannot be read."""
    given = os.fsdecode(path)
    absolute = os.path.abspath(given)
    if not os.path.exists(absolute):
        raise NotFoundError(given)
    folder = os.path.isdir(absolute)
    if not os.access(absolute, os.R_OK | (os.X_OK if folder else 0)):
        raise NoAccessError(given)
    return absolute, folder


def _plain_roots(text_):
    """A roots text in the plain form with every path checked and made absolute."""
    entries = []
    for entry in text_.split("|"):
        entry = entry.strip()
        if not entry or entry.lower().startswith(("filewldcrd<", "dirwldcrd<")):
            entries.append(entry)
            continue
        alias = ""
        if entry.endswith(">") and "<" in entry:
            at = entry.index("<")
            entry, alias = entry[:at].strip(), entry[at:]
        entries.append(_checked_root(entry)[0] + alias)
    return "|".join(entries)


def _xml_roots(text_):
    """A roots text in the XML form with every root path checked and made absolute."""
    try:
        top = ElementTree.fromstring("<roots>%s</roots>" % text_)
    except ElementTree.ParseError as e:
        raise VekorvError(None, "", "roots", doing="the roots text does not parse: %s" % e) \
            from None
    parts = []
    for element in top:
        if element.tag in ("rootdir", "rootfile"):
            element.text = _checked_root((element.text or "").strip())[0]
        element.tail = None
        parts.append(ElementTree.tostring(element, encoding="unicode"))
    return "".join(parts)


def roots_text(roots: Roots, file_wildcards: Wildcards = None,
               dir_wildcards: Wildcards = None) -> bytes:
    """The parameter text for roots: a list of paths, or (path, alias) pairs (a directory
    becomes a root directory, a file a root file); or one str, a path or a roots text of the
    driver's own (plain form "PATH<ALIAS>|PATH|FileWldCrd<*.dat>" or XML form). Relative paths
    are made absolute against the working folder; a root that does not exist or cannot be read
    raises NotFoundError or NoAccessError (both VekorvError)."""
    if isinstance(roots, (str, bytes)):
        given = os.fsdecode(roots)
        if given.lstrip().startswith("<"):
            text_ = os.fsencode(_xml_roots(given))
        elif "|" in given or "<" in given:
            text_ = os.fsencode(_plain_roots(given))
        else:
            roots = [given]
    if not isinstance(roots, (str, bytes)):
        if isinstance(roots, os.PathLike):
            roots = [roots]
        parts = []
        for root in roots:
            alias = None
            if isinstance(root, tuple):
                root, alias = root
            path, folder = _checked_root(root)
            kind = "rootdir" if folder else "rootfile"
            attr = ' alias="%s"' % _escape(alias).replace('"', "&quot;") \
                if alias is not None else ""
            parts.append("<%s%s>%s</%s>" % (kind, attr, _escape(path), kind))
        text_ = os.fsencode("".join(parts))
    if file_wildcards is not None:
        text_ += os.fsencode("<FileWldCrd>%s</FileWldCrd>" % _escape(_wildcards(file_wildcards)))
    if dir_wildcards is not None:
        text_ += os.fsencode("<DirWldCrd>%s</DirWldCrd>" % _escape(_wildcards(dir_wildcards)))
    return text_


def _wildcards(w):
    return w if isinstance(w, str) else ";".join(w)


def _key_root(key):
    """The root path of a persistent key: its text between the first two double quotes, up to
    the "|"."""
    key = text(to_driver(key))
    first = key.find('"')
    if first < 0:
        return ""
    last = key.find('"', first + 1)
    path = key[first + 1:last if last > first else len(key)]
    return path.split("|", 1)[0]


class Tree:
    """The roots given to one driver object, and everything found below them. Use it as a
    context manager, or call close(): that gives back every reference the driver handed over
    and deletes the driver object. Value arrays already returned stay valid. A Tree may be used
    from several threads; an object of a closed tree raises VekorvError."""

    def __init__(self, roots: Roots, novalue: Optional[float] = None,
                 file_wildcards: Wildcards = None, dir_wildcards: Wildcards = None,
                 library_dir: Optional[PathText] = None) -> None:
        self._driver = None
        self._generation = 0
        parameter = roots_text(roots, file_wildcards, dir_wildcards)
        lib = _native.library(library_dir)
        self._refs = weakref.WeakSet()
        with _lock:
            driver = _native.Driver(lib)
            try:
                if novalue is not None:
                    driver.set_default_double(b"NOVALUE", float(novalue))
                driver.set_parameter(parameter)
                driver.initialize()
            except BaseException:
                driver.delete()
                raise
            self._driver = driver
        self.undefined = UNDEFINED if novalue is None else float(novalue)

    def _hold(self, ref):
        with _lock:  # close() lists the set under the lock
            if self._driver is None:
                ref.free()  # made by an operation that ended as the tree closed
            self._refs.add(ref)

    def _live_driver(self):
        if self._driver is None:
            raise ClosedError()
        return self._driver

    def close(self) -> None:
        with _lock:
            if self._driver is None:
                return
            for ref in list(self._refs):
                ref.free()
            self._refs = weakref.WeakSet()
            self._driver.delete()
            self._driver = None

    @property
    def closed(self) -> bool:
        return self._driver is None

    def __enter__(self) -> Tree:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def roots(self) -> list[Entry]:
        """The root directories, then the root files, in the order given."""
        with _lock:
            d = self._live_driver()
            roots = [Entry(self, r) for kind in ("rootdir", "rootfile")
                     for r in d.instances(kind)]
            for r in roots:
                r.path  # so that errors can name it after a close
            return roots

    def files(self, errors: Errors = "warn") -> Iterator[Entry]:
        """Every file below the roots that the file wildcards show (root files included),
        directory by directory, by name. A folder that cannot be read is reported as
        measurements() reports a file."""
        errors = _errors_mode(errors)
        seen = set()

        def walk(entry):
            if not entry.is_dir:
                yield entry
                return
            path = _fs(entry.path or "")
            real = os.path.realpath(path)
            if real in seen:  # a link back up the tree
                return
            seen.add(real)
            if path and not os.access(path, os.R_OK | os.X_OK):
                _report(NoAccessError(path), errors)
                return
            yield from entry.files()
            for child in entry.children():
                yield from walk(child)

        for root in self.roots:
            yield from walk(root)

    def measurements(self, errors: Errors = "warn") -> Iterator[Measurement]:
        """The measurement of every DAT file below the roots. A file (or folder) that cannot be
        read is reported by a VekorvWarning (errors="warn"), raises its VekorvError ("raise")
        or is passed over ("ignore")."""
        errors = _errors_mode(errors)
        for f in self.files(errors):
            try:
                m = f.measurement()
            except ClosedError:
                raise
            except VekorvError as e:
                _report(e, errors)
                continue
            yield m

    def entry(self, path: PathText) -> Entry:
        """The entry of a path below the roots (or of a root)."""
        given = os.fsdecode(path)
        target = os.path.normpath(os.path.abspath(given))
        if not os.path.exists(target):
            raise NotFoundError(given)
        with _lock:
            for root in self.roots:
                rp = root.path
                if not rp:  # a root that does not exist has no path
                    continue
                rp = os.path.normpath(_fs(rp))
                if target == rp:
                    root._label_text = given
                    return root
                if not root.is_dir or not target.startswith(rp.rstrip(os.sep) + os.sep):
                    continue
                entry = root
                names = os.path.relpath(target, rp).split(os.sep)
                for i, name in enumerate(names):
                    want = os.fsencode(name)
                    found = [e for e in entry.children() if e._ref.name == want]
                    if not found and i == len(names) - 1:
                        found = [e for e in entry.files() if e._ref.name == want]
                    if not found:
                        raise VekorvError(None, "", given, doing=(
                            "not listed below the root %s (check the file wildcards)"
                            % root.path))
                    entry = found[0]
                entry._label_text = given
                return entry
        raise VekorvError(None, "", given, doing="not below any of the roots")

    def measurement(self, path: PathText) -> Measurement:
        """The measurement of the DAT file at a path below the roots."""
        return self.entry(path).measurement()

    def resolve(self, key: Union[str, bytes]
                ) -> Union[Entry, Measurement, Channel, Comment]:
        """The instance of a persistent key within this tree's roots: an Entry, Measurement,
        Channel or Comment."""
        with _lock:
            ref = self._live_driver().resolve(to_driver(key))
            kind = ref.entity
            if kind in ("rootdir", "rootfile", "dir", "file"):
                e = Entry(self, ref)
                e.path
                return e
            if kind == "ZELMatrix":
                m = Measurement(self, ref)
                m.path
                return m
            if kind == "ZELChannel":
                ch = Channel(self, ref)
                ch.measurement
                return ch
            if kind == "DataSetComment":
                return Comment(self, ref)
            return _Instance(self, ref)

    def refresh(self) -> None:
        """Reads the headers of the measurements opened so far again. What the objects of this
        tree knew of them is read anew; a channel beyond a header's new count raises
        VekorvError."""
        with _lock:
            self._live_driver().refresh()
            self._generation += 1

    def to_netcdf(self, path: PathText, compress: int = 0, errors: Errors = "warn"
                  ) -> list[str]:
        """Writes every measurement below the roots into one netCDF-4 file, a group each, as
        `vekorv export FOLDER -o FILE.nc` does: see vekorv._xarray.tree_to_netcdf."""
        from . import _xarray

        return _xarray.tree_to_netcdf(self, path, compress, errors)

    def _apply_undefined(self, a, mode):
        if mode == "raw":
            return a
        u = self.undefined
        mask = np.isnan(a) if u != u else (a == u)
        if mode == "mask":
            return np.ma.MaskedArray(a, mask=mask)
        np.putmask(a, mask, np.nan if mode == "nan" else mode)
        return a

    # Kept for code that called it: undefined as for Channel.values, the array changed in place.
    def _replace_undefined(self, a, undefined):
        mode = _undefined_mode(undefined)
        if mode not in ("raw", "mask"):
            self._apply_undefined(a, mode)

    def __repr__(self):
        from . import _repr

        return _repr.tree_text(self)

    def _repr_html_(self) -> str:
        from . import _repr

        return _repr.tree_html(self)


def _errors_mode(errors):
    if errors not in ("warn", "raise", "ignore"):
        raise ValueError("errors must be 'warn', 'raise' or 'ignore'")
    return errors


def _report(error, errors):
    if errors == "raise":
        raise error
    if errors == "warn":
        warnings.warn(VekorvWarning(str(error), error.code), stacklevel=3)


def open(roots: Roots, novalue: Optional[float] = None, file_wildcards: Wildcards = None,
         dir_wildcards: Wildcards = None, library_dir: Optional[PathText] = None) -> Tree:
    """A Tree over roots: a list of paths (folders and DAT files), or (path, alias) pairs; or a
    roots text in the driver's plain or XML form. Relative paths are taken from the working
    folder; a root that does not exist raises FileNotFoundError, one that cannot be read
    PermissionError, both also VekorvError.

    novalue: the value that stands for a missing value (default 1.1111111e+300).
    file_wildcards, dir_wildcards: which files and subdirectories are shown ("*.dat" and "*.*"
    unless given), a list or a ";"-separated text.
    library_dir: the folder of libVekORV.so and libVekHost.so (default: $VEKORV_LIBRARY_DIR,
    the install's library folder, then the build tree's).
    """
    return Tree(roots, novalue, file_wildcards, dir_wildcards, library_dir)


def resolve(key: Union[str, bytes], novalue: Optional[float] = None,
            library_dir: Optional[PathText] = None
            ) -> Union[Entry, Measurement, Channel, Comment]:
    """The instance of a persistent key, found under the key's own root (as the command-line
    host finds it): a new Tree over that root is opened, and lives as long as what it gives."""
    root = _key_root(key)
    if not root:
        raise VekorvError(None, "", "key " + text(to_driver(key)), doing="the key names no root")
    tree = Tree([root], novalue, library_dir=library_dir)
    try:
        return tree.resolve(key)
    except BaseException:
        tree.close()
        raise
