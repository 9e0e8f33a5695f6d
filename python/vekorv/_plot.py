"""Plots of channels with matplotlib, drawn as `vekorv plot` draws them: one panel per unit (in
the order the channels bring them) under one shared x axis, a gap where a value is undefined,
and a long channel reduced to the smallest and largest value of each pixel column in the order
they occur, so that no peak is lost.

The x axis is the time: the implicit channel of the same length in the same measurement, else
the value number (1 for the first); channels whose x axes differ all share the value number.
"""
import numpy as np

# Pixel columns of the envelope; a channel of at most twice as many values is drawn whole.
COLUMNS = 2000


def envelope(values, columns=COLUMNS):
    """(positions, values) to draw for a channel: every value when there are at most 2 ×
    columns, else per column its smallest and largest value in the order they occur, and a NaN
    (a gap) for a column that holds an undefined value."""
    a = np.asarray(values, dtype=np.float64)
    n = len(a)
    if n <= 2 * columns:
        return np.arange(n, dtype=np.float64), a
    edges = (np.arange(columns + 1, dtype=np.int64) * n) // columns
    xs, ys = [], []
    for first, end in zip(edges[:-1], edges[1:]):
        piece = a[first:end]
        defined = ~np.isnan(piece)
        if not defined.any():
            xs.append(first)
            ys.append(np.nan)
            continue
        where = np.flatnonzero(defined)
        lo = where[np.argmin(piece[where])]
        hi = where[np.argmax(piece[where])]
        for i in sorted({lo, hi}):
            xs.append(first + i)
            ys.append(piece[i])
        if not defined.all():
            gap = first + np.flatnonzero(~defined)[0]
            xs.append(gap)
            ys.append(np.nan)
    x = np.asarray(xs, dtype=np.float64)
    y = np.asarray(ys, dtype=np.float64)
    order = np.argsort(x, kind="stable")
    return x[order], y[order]


def _time_of(ch):
    """The implicit channel of the same length in the channel's measurement (not the channel
    itself), or None."""
    if ch.implicit:
        return None
    for other in ch.measurement.channels:
        if other != ch and other.implicit and other.length == ch.length:
            return other
    return None


def _label(ch):
    return "%s [%s]" % (ch.name, ch.unit) if ch.unit else ch.name


def plot_channels(channels, title=None):
    """A matplotlib Figure of the channels (see the module's text)."""
    import matplotlib.pyplot as plt

    channels = list(channels)
    if not channels:
        raise ValueError("no channels to plot")
    times = [_time_of(ch) for ch in channels]
    x_labels = {_label(t) if t is not None else None for t in times}
    by_time = len(x_labels) == 1 and None not in x_labels
    units = []
    for ch in channels:
        if (ch.unit or "") not in units:
            units.append(ch.unit or "")
    fig, axes = plt.subplots(len(units), 1, sharex=True, squeeze=False,
                             figsize=(8, 2.2 + 1.8 * len(units)))
    axes = axes[:, 0]
    for ch, t in zip(channels, times):
        x, y = envelope(ch.values(undefined="nan"))
        if by_time:
            start, increment = t.generation
            x = x * increment + start
        else:
            x = x + 1
        axes[units.index(ch.unit or "")].plot(x, y, label=_label(ch), linewidth=1)
    for ax, unit in zip(axes, units):
        if unit:
            ax.set_ylabel(unit)
        ax.legend(loc="upper right", fontsize="small")
        ax.grid(True, linewidth=0.3)
    axes[-1].set_xlabel(next(iter(x_labels)) if by_time else "value number")
    if title is None:
        titles = []
        for ch in channels:
            m = ch.measurement
            t = m.title or m.name
            if t not in titles:
                titles.append(t)
        title = ", ".join(titles)
    fig.suptitle(title)
    return fig


def plot_measurement(m, channels=None):
    """A Figure of a measurement's channels: all but the time channel when channels is None, else
    those named (names, numbers from 0, or Channel objects)."""
    if channels is None:
        chosen = [ch for ch in m.channels if not ch.implicit]
        if not chosen:  # only implicit channels: they are plotted by value number
            chosen = list(m.channels)
    else:
        if isinstance(channels, (str, int)):
            channels = [channels]
        chosen = [c if hasattr(c, "values") else m.channels[c] for c in channels]
    return plot_channels(chosen)
