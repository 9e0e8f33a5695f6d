"""Units as the CF conventions want them: a text that UDUNITS-2 parses. A unit the header writes
in a spelling of the test benches that UDUNITS-2 does not know (or knows as something else:
"bar(g)" would be bar times gram) is mapped through a table; any other unit is taken as it is
when it parses. The tool keeps the same table in tools/vekorv/export/unit_spellings.cpp.

UDUNITS-2 is Debian's libudunits2 (libudunits2-dev), loaded through ctypes; without it every
unit counts as unknown and is kept as it is."""
import ctypes
import ctypes.util
import functools
import sys
import threading

# Spellings of test benches and the UDUNITS-2 unit each stands for.
SPELLINGS = {
    "Nm": "N m", "kNm": "kN m", "U/min": "min-1", "rpm": "min-1", "U/s": "s-1", "-": "1",
    "°C": "degC", "°F": "degF", "grd C": "degC", "Grad C": "degC", "bar(g)": "bar",
    "barg": "bar", "bar(a)": "bar", "bara": "bar", "Sek": "s", "sek": "s", "Std": "h",
    "mWS": "mH2O", "Ohm": "ohm",
}


def mapped_unit(text):
    """The UDUNITS-2 unit a test bench's spelling stands for ("Nm" is "N m"), else text as it
    is: the catalogue's cf_unit, as the tool's catalogue gives it."""
    return SPELLINGS.get(text, text) if text is not None else None

# The time units of CF's "<unit> since <date>" by their seconds.
TIME_NAMES = ((1e-6, "microseconds"), (1e-3, "milliseconds"), (1.0, "seconds"),
              (60.0, "minutes"), (3600.0, "hours"), (86400.0, "days"))

_UT_UTF8 = 2
_lock = threading.Lock()
_system = None


def _library():
    """The UDUNITS-2 library and its unit system, loaded once; None without it."""
    global _system
    if _system is not None:
        return _system or None
    name = ctypes.util.find_library("udunits2") or "libudunits2.so.0"
    try:
        lib = ctypes.CDLL(name)
    except OSError:
        _system = False
        return None
    lib.ut_read_xml.restype = ctypes.c_void_p
    lib.ut_read_xml.argtypes = [ctypes.c_char_p]
    lib.ut_parse.restype = ctypes.c_void_p
    lib.ut_parse.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.ut_get_unit_by_name.restype = ctypes.c_void_p
    lib.ut_get_unit_by_name.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.ut_divide.restype = ctypes.c_void_p
    lib.ut_divide.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.ut_is_dimensionless.argtypes = [ctypes.c_void_p]
    lib.ut_get_converter.restype = ctypes.c_void_p
    lib.ut_get_converter.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.cv_convert_double.restype = ctypes.c_double
    lib.cv_convert_double.argtypes = [ctypes.c_void_p, ctypes.c_double]
    lib.cv_free.argtypes = [ctypes.c_void_p]
    lib.ut_free.argtypes = [ctypes.c_void_p]
    lib.ut_set_error_message_handler.argtypes = [ctypes.c_void_p]
    lib.ut_set_error_message_handler(ctypes.cast(lib.ut_ignore, ctypes.c_void_p))
    system = lib.ut_read_xml(None)
    second = lib.ut_get_unit_by_name(system, b"second") if system else None
    _system = (lib, system, second) if second else False
    return _system or None


def _parse(text):
    """(parses, seconds of one unit when it is a time unit, else 0)."""
    with _lock:
        found = _library()
        if found is None:
            return False, 0.0
        lib, system, second = found
        u = lib.ut_parse(system, text.encode("utf-8"), _UT_UTF8)
        if not u:
            return False, 0.0
        seconds = 0.0
        ratio = lib.ut_divide(u, second)
        if ratio and lib.ut_is_dimensionless(ratio):
            c = lib.ut_get_converter(u, second)
            if c:
                one, zero = lib.cv_convert_double(c, 1.0), lib.cv_convert_double(c, 0.0)
                if zero == 0 and one > 0:
                    seconds = one
                lib.cv_free(c)
        lib.ut_free(ratio)
        lib.ut_free(u)
        return True, seconds


@functools.lru_cache(maxsize=None)
def cf_unit(text):
    """(units, known, time name) of a unit text: the CF form (mapped, else the text as it is),
    whether UDUNITS-2 parses it, and "seconds", "milliseconds", ... for a time unit of CF's
    "<unit> since" form (None for any other). An empty text gives ("", False, None)."""
    if not text:
        return "", False, None
    units = SPELLINGS.get(text, text)
    known, seconds = _parse(units)
    if not known:
        units = text
    name = None
    for s, n in TIME_NAMES:
        if seconds > 0 and abs(seconds - s) <= 1e-12 * s:
            name = n
    return units, known, name


def units_attributes(text, start=None):
    """The attributes "units" and "units_text" of a variable whose header unit is text: units in
    the CF form, the header's text in units_text where the two differ. start: the measurement's
    start ("YYYY-MM-DD hh:mm:ss[.f]") for a time coordinate, which then counts "<unit> since
    <start>"; None for any other variable."""
    if not text:
        return {}
    units, _, name = cf_unit(text)
    if start and name:
        units = "%s since %s" % (name, start)
    attrs = {"units": units}
    if units != text:
        attrs["units_text"] = text
    return attrs


def strictly_monotone(values):
    """True when values are all defined and strictly increasing or strictly decreasing, as a
    coordinate's must be."""
    import numpy as np

    a = np.asarray(values, dtype=np.float64)
    if np.isnan(a).any():
        return False
    d = np.diff(a)
    return bool((d > 0).all() or (d < 0).all())


def start_text(when):
    """A datetime as "YYYY-MM-DD hh:mm:ss", with the fraction of its second behind it when it
    has one, as the tool writes a start."""
    text = "%04d-%02d-%02d %02d:%02d:%02d" % (when.year, when.month, when.day, when.hour,
                                              when.minute, when.second)
    if when.microsecond:
        text += ("%.6f" % (when.microsecond / 1e6))[1:].rstrip("0")
    return text


def measurement_start(measurement):
    """(start, date) of a measurement as the tool writes them: the start as start_text gives it
    when the header's date is read as one (with its date format, or in the common form
    day.month.year when it has none), else None; the date attribute: the start to the second,
    else the header's texts as written (None when it writes no date)."""
    from ._dates import common_form

    when = measurement.date
    written = measurement._header_dates()
    if written is not None and not written[2]:
        from ._native import DriverText

        when = common_form(DriverText(written[0]) if written[0] else "",
                           DriverText(written[1]) if written[1] else "")
    if when is None:
        return None, measurement.date_text or None
    start = start_text(when)
    return start, start[:19]


def stored_attributes(channel):
    """stored_factor, stored_offset and novalue of a stored channel as the driver's method
    ChannelScalingGet tells them; {} for an implicit channel or when the driver tells none."""
    import re

    from ._native import VekorvError

    try:
        d = channel._live()
        key = d.key(channel._ref, channel._label)
        answer = d.get_parameter(b"<method><ChannelScalingGet><instkey>" + key +
                                 b"</instkey></ChannelScalingGet></method>", channel._label)
    except VekorvError:
        return {}
    fields = {}
    for name in ("type", "factor", "offset", "novalue", "rawnovalue"):
        m = re.search(b"<" + name.encode() + b">(.*?)</" + name.encode() + b">", answer, re.S)
        if m is None:
            return {}
        fields[name] = m.group(1).decode("latin-1")
    if not fields["type"]:
        return {}
    try:
        attrs = {"stored_factor": float(fields["factor"]),
                 "stored_offset": float(fields["offset"])}
        novalue = float(fields["novalue"])
    except ValueError:
        return {}
    if novalue != sys.float_info.max:  # the reader's largest double: no NoValue set
        attrs["novalue"] = novalue
    return attrs
