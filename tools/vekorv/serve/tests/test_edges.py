"""The viewer's API on the cases that broke it: a name that is not UTF-8, a header that cannot be
read and a data file shorter than its header, channels of different lengths in one CSV, an
implicit channel of 2^31 - 1 values, a CSV of millions of rows, and memory and the driver's
lock while pyramids are built and dropped in turn."""
import csv
import io
import json
import os
import threading
import time
import urllib.parse

import pytest

from conftest import Server, channel_key


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libasan" in f.read()


def rss_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


@pytest.fixture(scope="module")
def served(fixtures):
    s = Server([os.path.join(fixtures, d) for d in ("odd", "big", "memory")], "--cache-mb", "5")
    yield s
    s.stop()


def entries(served, root_index):
    root = served.json("roots")["roots"][root_index]
    return {e["key"]: e for e in served.json("tree", key=root["key"])["entries"]}


def measurement(served, fixtures, folder, name):
    key = channel_key(os.path.join(fixtures, folder, name))
    return served.json("tree", key=key)


def test_a_name_that_is_not_utf8_keeps_its_key(served):
    odd = entries(served, 0)
    key = next(k for k in odd if "caf%E9.dat" in k)
    m = served.json("tree", key=key)["measurement"]
    assert m["title"] == "Latin-1 name" and "%E9" in m["key"]
    force = m["channels"][1]["key"]
    assert served.json("values", key=force, count=5)["values"] == [-20, -19.5, -19, -18.5, -18]
    assert served.json("info", key=force)["name"] == "Force"
    # The same bytes written another way are refused, not taken for another file.
    status, _, _ = served.request("/api/tree", {"key": key.replace("%E9", "\u00e9")})
    assert status == 400


def test_a_broken_file_is_named_with_its_cause_then_the_code(served):
    odd = entries(served, 0)
    key = next(k for k, e in odd.items() if e["name"] == "broken_header.dat")
    error = served.json("tree", key=key)["error"]
    assert error == ('broken_header.dat: line 1: no "ZELEXTENDED" '
                     '(code 62: ORV ERROR: Unable to create ZelDriv interface.)'), error
    texts = [a["text"] for a in served.json("info", key=key)["attributes"]]
    assert any(t.startswith('broken_header.dat: line 1: no "ZELEXTENDED" (code 62') for t in texts), texts
    # A data file shorter than its header is marked as `vekorv tree` marks it.
    key = next(k for k, e in odd.items() if e["name"] == "short_file.dat")
    cut = served.json("tree", key=key)["measurement"]["channels"][0]
    assert (cut["name"], cut["length"], cut["held"]) == ("Cut", 1000, 400)


def test_csv_leaves_the_time_empty_past_the_end_of_the_time_channel(served, fixtures):
    m = measurement(served, fixtures, "odd", "uneven.dat")["measurement"]
    status, _, body = served.request("/api/csv", {"c": f"2,3:{m['key']}"})
    assert status == 200
    rows = list(csv.reader(io.StringIO(body.decode())))
    assert rows[0] == ["Time", "Short", "Long"]
    assert rows[2:] == [[f"{i}", f"{i}", f"{100 + i}"] for i in range(10)] + \
        [["", "", f"{100 + i}"] for i in range(10, 20)]


def test_an_implicit_channel_is_computed(served, fixtures):
    key = channel_key(os.path.join(fixtures, "big", "endless.dat") + ":Ticks")
    n = 2**31 - 1
    assert served.json("channel", key=key)["length"] == n
    times = []
    for _ in range(3):
        t = time.monotonic()
        env = served.json("envelope", key=key, width=1000)
        times.append(time.monotonic() - t)
    assert env["source"] == "computed" and len(env["min"]) == 1000
    assert env["min"][0] == 1 and env["max"][-1] == (n - 1) * 0.5 + 1
    assert min(times) < 0.010 or sanitized(served.proc.pid), times
    doc = served.json("values", key=key, start=n - 3, count=10)
    assert doc["values"] == [(n - 3 + i) * 0.5 + 1 for i in range(3)]
    status, _, body = served.request("/api/csv", {"key": key, "start": n - 2})
    assert [float(x) for x in body.decode().splitlines()[2:]] == [(n - 2) * 0.5 + 1, (n - 1) * 0.5 + 1]


def test_a_csv_of_millions_of_rows_streams_uncompressed(served, fixtures):
    m = measurement(served, fixtures, "big", "big.dat")["measurement"]
    before = rss_kb(served.proc.pid)
    seconds = []
    for _ in range(2):  # the faster of two, as the machine may be busy with other tests
        t = time.monotonic()
        status, headers, body = served.request(
            "/api/csv", {"c": f"2,3:{m['key']}"}, headers={"Accept-Encoding": "br, gzip, deflate"})
        seconds.append(time.monotonic() - t)
    seconds = min(seconds)
    assert status == 200 and "Content-Encoding" not in headers
    assert headers.get("Transfer-Encoding") == "chunked"
    lines = body.split(b"\n")
    assert len(lines) == 2 + 2000000 + 1 and lines[-1] == b""
    def row(i):  # as the fixture writes the values, then scaled by 0.01
        return [i * 0.001] + [((i * 37 + c * 1001) % 60000 - 30000) * 0.01 for c in (0, 1)]
    for i in (0, 1234567, 1999999):
        assert [float(x) for x in lines[2 + i].split(b",")] == pytest.approx(row(i)), i
    if not sanitized(served.proc.pid):
        # Alone on loopback this streams at well over 100 MB/s; beside the other tests of a
        # parallel run it may get half of that. A body compressed as it is sent (what made the
        # download take 45 s for 0.9 M rows) comes at about 1 MB/s.
        assert len(body) / seconds > 20e6, f"{len(body)} bytes in {seconds:.2f} s"
        # The answer was never held whole: the server grew by far less than its size.
        assert rss_kb(served.proc.pid, "VmHWM") - before < 48 * 1024


def test_pyramids_made_and_dropped_in_turn_keep_memory_and_the_driver_free(served, fixtures):
    """Three channels whose pyramids do not fit in the cache together (5 MB), 36 whole-range
    envelopes in turn: every one builds a pyramid and drops another. Meanwhile a tree call is
    answered within 50 ms, and afterwards the server holds no more than the cache and 64 MiB."""
    keys = [channel_key(os.path.join(fixtures, "memory", "memory.dat") + f":Channel {c}")
            for c in (1, 2, 3)]
    root = served.json("roots")["roots"][0]["key"]
    stop = threading.Event()
    waits = []

    def poll():
        while not stop.is_set():
            t = time.monotonic()
            served.json("tree", key=root)
            waits.append(time.monotonic() - t)
            time.sleep(0.002)

    # The sanitizer build measures neither time nor memory: a few rounds show its faults.
    rounds = 6 if sanitized(served.proc.pid) else 36
    poller = threading.Thread(target=poll)
    poller.start()
    try:
        for i in range(rounds):
            env = served.json("envelope", key=keys[i % 3], width=1000)
            assert env["source"] == "pyramid"
    finally:
        stop.set()
        poller.join()
    if not sanitized(served.proc.pid):
        assert max(waits) < 0.050, sorted(waits)[-5:]
        assert rss_kb(served.proc.pid) <= 5 * 1024 + 64 * 1024
