"""A channel of a measurement, its values, and the list of a measurement's channels."""
from __future__ import annotations

import os
import warnings
from typing import TYPE_CHECKING, Iterator, Optional, Union

import numpy as np

from ._instance import (_CHANNEL_ATTRIBUTES, _INT32_MAX, _WIDTHS, Undefined, _Instance, _fs,
                        _lock, _undefined_mode, _values_in_file, _whole)
from ._native import DriverText, NoChannelError, VekorvError, VekorvWarning, text, to_driver

if TYPE_CHECKING:
    import matplotlib.figure
    import numpy

    from ._measurement import Measurement

# Values read per request when every step-th value is wanted, so that memory stays bounded.
_STEP_PIECE = 1 << 22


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
                from ._measurement import Measurement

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
