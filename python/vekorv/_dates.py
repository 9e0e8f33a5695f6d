"""Dates of headers without a date format (key 110), read in the common form test benches write."""

import datetime
import re

_DATE = re.compile(r"(\d{1,2})\.(\d{1,2})\.(\d{4})")
_TIME = re.compile(r"(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?")


def common_form(date, time=""):
    """The datetime that a date text "DD.MM.YYYY" and a time text "hh:mm", "hh:mm:ss" or
    "hh:mm:ss.fff" stand for (blanks around either ignored; an empty time is midnight), in the
    header's own time; None when the date is empty, either text has another form, or a field is
    out of its range."""
    d = _DATE.fullmatch((date or "").strip())
    if d is None:
        return None
    t = _TIME.fullmatch((time or "").strip()) if (time or "").strip() else None
    if (time or "").strip() and t is None:
        return None
    day, month, year = (int(x) for x in d.groups())
    hour = minute = second = micro = 0
    if t is not None:
        hour, minute = int(t.group(1)), int(t.group(2))
        second = int(t.group(3) or 0)
        micro = round(int((t.group(4) or "0").ljust(9, "0")) / 1000)
        if micro == 1000000:  # a fraction that rounds up to the next second
            micro = 999999
    try:
        return datetime.datetime(year, month, day, hour, minute, second, micro)
    except ValueError:
        return None
