"""The base of every object of the tree: one instance of the driver, held by its reference,
with the types and helpers the objects share."""
from __future__ import annotations

import datetime
import os
from typing import Any, Iterable, Literal, Sequence, Union

import numpy as np

from . import _native
from ._native import (DT_BYTE, DT_DATE, DT_DOUBLE, DT_REFERENCE, DT_STRING, ClosedError,
                      DriverText, text, to_driver)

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
