"""A measurement of a DAT file and the comment lines of its header."""
from __future__ import annotations

import datetime
from typing import TYPE_CHECKING, Optional, Sequence, Union

from ._channel import Channel, ChannelList
from ._instance import (_MEASUREMENT_ATTRIBUTES, Undefined, _Instance, _lock, _undefined_mode,
                        date_of)
from ._native import DriverText, NoChannelError, VekorvError, text

if TYPE_CHECKING:
    import matplotlib.figure
    import pandas
    import xarray

    from ._tree import Entry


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
        HeaderDateGet; None when the driver gives none. Asked once (until a refresh): the
        method finds the measurement by its key, which costs a walk down its path."""
        with _lock:
            d = self._live()
            if ("method", "HeaderDateGet") not in self._cache:
                try:
                    key = d.key(self._ref, self._label)
                except VekorvError:
                    return None
                self._cache[("method", "HeaderDateGet")] = d.header_dates(key, self._label)
            return self._cache[("method", "HeaderDateGet")]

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
        from ._tree import Entry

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
