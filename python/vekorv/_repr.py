"""How the objects show themselves in a notebook: an HTML table each, every text escaped (a
title, a unit or an attribute may hold any characters a header can)."""
import datetime
import functools
import html

from ._native import ClosedError

_STYLE = "border-collapse:collapse;text-align:left"


def _e(value):
    """The HTML text of a value: None as nothing, dates as the package gives them."""
    if value is None:
        return ""
    if isinstance(value, datetime.datetime):
        value = value.isoformat(sep=" ")
    return html.escape(str(value), quote=True)


def _table(head, rows):
    """A table of a header row and rows of cells (texts, escaped here)."""
    out = ['<table style="%s">' % _STYLE]
    if head:
        out.append("<thead><tr>%s</tr></thead>" % "".join("<th>%s</th>" % _e(h) for h in head))
    out.append("<tbody>")
    for row in rows:
        out.append("<tr>%s</tr>" % "".join("<td>%s</td>" % _e(c) for c in row))
    out.append("</tbody></table>")
    return "".join(out)


def _dat_files(tree):
    return sum(1 for f in tree.files(errors="ignore") if f.name.lower().endswith(".dat"))


def tree_text(tree):
    if tree.closed:
        return "<vekorv.Tree closed>"
    roots = tree.roots
    return "<vekorv.Tree %s: %d measurements>" % (
        ", ".join(r.path or r.name for r in roots), _dat_files(tree))


def tree_html(tree):
    if tree.closed:
        return "<b>vekorv.Tree</b> (closed)"
    roots = tree.roots
    rows = [(r.path or r.name, {"rootdir": "directory", "rootfile": "file"}.get(r.entity,
                                                                              r.entity))
            for r in roots]
    return "<div><b>vekorv.Tree</b>: %d measurements below %d root%s%s</div>" % (
        _dat_files(tree), len(roots), "" if len(roots) == 1 else "s", _table(("root", "kind"), rows))


def _closed_shows(kind):
    """An object of a closed tree shows that instead of raising in the notebook's display."""

    def wrap(fn):
        @functools.wraps(fn)
        def shown(obj):
            try:
                return fn(obj)
            except ClosedError:
                return "<b>vekorv.%s</b> (its tree is closed)" % kind

        return shown

    return wrap


def _channel_row(ch):
    kind = "implicit" if ch.implicit else ch.datatype
    return (ch.number, ch.name, ch.unit or "", kind, ch.length)


@_closed_shows("Measurement")
def measurement_html(m):
    head = "<div><b>vekorv.Measurement</b> %s" % _e(m.title or m.name)
    date = m.date
    if date is None:
        date = m.date_text
    if date:
        head += ", %s" % _e(date)
    if m.path:
        head += " <small>(%s)</small>" % _e(m.path)
    channels = list(m.channels)
    head += ": %d channels</div>" % len(channels)
    return head + _table(("number", "name", "unit", "type", "length"),
                         [_channel_row(ch) for ch in channels])


@_closed_shows("Channel")
def channel_html(ch):
    number, name, unit, kind, length = _channel_row(ch)
    head = "<div><b>vekorv.Channel</b> %d %s%s, %s, %d values</div>" % (
        number, _e(name), " [%s]" % _e(unit) if unit else "", _e(kind), length)
    return head + _table(("attribute", "value"), sorted(ch.attributes.items()))
