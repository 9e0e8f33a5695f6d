"""A measurement's date: a datetime read with the header's date format (key 110), and the texts
the header writes, which are all there is of a date in a header without that key."""
import datetime
import os

import pytest

import vekorv


@pytest.mark.parametrize("folder,name,date,date_text", [
    # No key 110: no date is read from the texts; they are given as written.
    ("samples", "engine_run.dat", None, "22.12.2026 09:30:00"),
    # A format that reads them.
    ("fixtures", "types/types.dat", datetime.datetime(2026, 12, 22, 9, 30, 15),
     "22.12.2026 09:30:15"),
    # Neither date nor time written.
    ("samples", "block_run.dat", None, None),
])
def test_date_and_the_headers_own_text(request, clean_host, folder, name, date, date_text):
    root = request.getfixturevalue(folder)
    path = os.path.join(str(root), name)
    with vekorv.open([os.path.dirname(path)]) as tree:
        m = tree.measurement(path)
        assert m.date == date
        assert m.date_text == date_text
        if date_text is not None:
            assert isinstance(m.date_text, str)
            # The text goes back to the driver as the bytes it came as.
            assert m.date_text.raw == date_text.encode()
