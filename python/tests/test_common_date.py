"""The common date form of headers without a date format."""

import datetime

import pytest

from vekorv._dates import common_form

D = datetime.datetime


@pytest.mark.parametrize("date, time, expected", [
    ("22.12.2026", "09:30:00", D(2026, 12, 22, 9, 30)),
    ("1.2.2027", "7:05", D(2027, 2, 1, 7, 5)),
    (" 29.02.2024 ", "23:59:59.25", D(2024, 2, 29, 23, 59, 59, 250000)),
    ("22.12.2026", "", D(2026, 12, 22)),
    ("22.12.2026", None, D(2026, 12, 22)),
    # Not the common form, or out of range: no date rather than a wrong one.
    ("29.02.2023", "", None),
    ("31.04.2026", "", None),
    ("22.13.2026", "", None),
    ("22.12.26", "", None),
    ("2026-12-22", "", None),
    ("22.12.2026", "24:00:00", None),
    ("22.12.2026", "09:60", None),
    ("22.12.2026", "09:30:61", None),
    ("22.12.2026", "9.30", None),
    ("22.12.2026", "09:30:00 PM", None),
    ("", "09:30:00", None),
    (None, "", None),
    ("22/12/2026", "", None),
])
def test_common_form(date, time, expected):
    assert common_form(date, time) == expected
