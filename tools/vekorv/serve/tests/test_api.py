"""The JSON API of vekorv serve against a server on an ephemeral loopback port: values and
envelopes against what `vekorv values` gives, the tree and the attributes, CSV, every security
rule, and a bounded load on loopback."""
import csv
import io
import json
import math
import os
import re
import socket
import threading
import time

import numpy as np
import pytest

from conftest import SAMPLES, Server, channel_key, cli_values, vekorv_json


@pytest.fixture(scope="module")
def served(fixtures):
    s = Server([os.path.join(fixtures, "runs"), SAMPLES, os.path.join(fixtures, "compare")])
    yield s
    s.stop()


@pytest.fixture(scope="module")
def pressure(fixtures):
    target = os.path.join(fixtures, "runs", "run_a.dat") + ":Pressure"
    return channel_key(target), cli_values(target)


def bin_ranges(env):
    for k in range(len(env["min"])):
        a = env["start"] + k * env["bin"]
        yield k, a, min(env["end"], a + env["bin"])


def expect_exact(env, values):
    assert len(env["min"]) == len(env["max"])
    for k, a, b in bin_ranges(env):
        defined = [v for v in values[a:b] if v is not None]
        want = (min(defined), max(defined)) if defined else (None, None)
        assert (env["min"][k], env["max"][k]) == want, f"bin {k}: values {a} to {b}"


def test_values_are_what_the_tool_gives(served, pressure):
    key, values = pressure
    torque = os.path.join(SAMPLES, "engine_run.dat") + ":Torque"
    tkey, tvalues = channel_key(torque), cli_values(torque)
    for k, vals, start, count, step in [
        (tkey, tvalues, 0, 200, 1),          # the whole channel, an undefined value in it
        (tkey, tvalues, 199, 10, 1),         # past the end: what there is
        (key, values, 99990, 30, 1),         # into the undefined block
        (key, values, 7, 1000, 97),          # a step
        (key, values, 5, 300, 1000),         # a step read value by value
        (key, values, 300000, 5, 1),         # at the end: nothing
    ]:
        doc = served.json("values", key=k, start=start, count=count, step=step)
        assert doc["values"] == vals[start:start + count * step:step][:count], (start, count, step)
        assert doc["length"] == len(vals)


def test_envelopes_hold_the_min_and_max_of_their_bins(served, pressure):
    key, values = pressure
    cases = [
        (0, 300000, 1000, "pyramid"),   # the whole channel
        (150123, 100000, 333, "pyramid"),
        (99000, 5000, 700, "read"),     # a zoom below one block per pixel
        (299990, 10, 1000, "read"),     # the last values, one bin each
    ]
    for start, count, width, source in cases:
        env = served.json("envelope", key=key, start=start, count=count, width=width)
        assert env["source"] == source
        assert env["start"] <= start and env["end"] >= min(len(values), start + count)
        assert len(env["min"]) <= width + 2
        expect_exact(env, values)
    # A range of undefined values only is all gaps; the peak at 200123 is kept at any width.
    env = served.json("envelope", key=key, start=100000, count=1000, width=20)
    assert env["min"] == [None] * 20 and env["max"] == [None] * 20
    env = served.json("envelope", key=key, width=50)
    assert max(v for v in env["max"] if v is not None) == max(v for v in values if v is not None)


def test_tree_and_attributes(served, fixtures):
    roots = served.json("roots")["roots"]
    assert [r["path"] for r in roots] == [os.path.join(fixtures, "runs"), SAMPLES,
                                          os.path.join(fixtures, "compare")]
    top = served.json("tree", key=roots[0]["key"])
    assert [(e["name"], e["kind"]) for e in top["entries"]] == [("sub", "dir"), ("run_a.dat", "dat")]
    sub = served.json("tree", key=top["entries"][0]["key"])
    assert [e["name"] for e in sub["entries"]] == ["run_b.dat"]
    m = served.json("tree", key=top["entries"][1]["key"])["measurement"]
    assert m["title"] == "Run A"
    assert [(c["name"], c["type"], c["length"], c["unit"]) for c in m["channels"]] == [
        ("Time", "implicit", 300000, "s"), ("Pressure", "REAL64", 300000, "bar"),
        ("Speed", "REAL32", 300000, "1/min")]
    # The attributes are those `vekorv info` shows.
    target = os.path.join(fixtures, "runs", "run_a.dat") + ":Speed"
    info = served.json("info", key=m["channels"][2]["key"])
    cli = vekorv_json("info", target)
    assert [a["name"] for a in info["attributes"]] == [a["name"] for a in cli["attributes"]]
    assert {a["name"]: a["type"] for a in info["attributes"]} == \
        {a["name"]: a["type"] for a in cli["attributes"]}
    ch = served.json("channel", key=m["channels"][2]["key"])
    assert ch["axis"] == {"name": "Time", "unit": "s", "start": 0.0, "increment": 0.001}


def test_a_date_without_a_time_format_is_shown_as_the_header_writes_it(served):
    # engine_run.dat has the date and time keys but no key 110: info shows the texts.
    root = [r for r in served.json("roots")["roots"] if r["path"] == SAMPLES][0]
    entry = [e for e in served.json("tree", key=root["key"])["entries"]
             if e["name"] == "engine_run.dat"][0]
    m = served.json("tree", key=entry["key"])["measurement"]
    texts = {a["name"]: a["text"] for a in served.json("info", key=m["key"])["attributes"]}
    cli = {a["name"]: a["values"] for a in
           vekorv_json("info", os.path.join(SAMPLES, "engine_run.dat") + ":")["attributes"]}
    for name in ("HdDate", "HdTime"):
        assert texts[name] == cli[name][0] + " (as the header writes it; no time format, key 110)"


def test_csv_of_a_range(served, fixtures, pressure):
    key, values = pressure
    target = os.path.join(fixtures, "runs", "run_a.dat") + ":Speed"
    speed_key, speed = channel_key(target), cli_values(target, 99995, 10)
    status, headers, body = served.request("/api/csv", {"key": [key, speed_key], "start": 99995,
                                                        "count": 10})
    assert status == 200 and headers["Content-Type"].startswith("text/csv")
    rows = list(csv.reader(io.StringIO(body.decode())))
    assert rows[0] == ["Time", "Pressure", "Speed"] and rows[1] == ["s", "bar", "1/min"]
    assert [float(r[0]) for r in rows[2:]] == [i * 0.001 for i in range(99995, 100005)]
    assert [float(r[1]) if r[1] else None for r in rows[2:]] == values[99995:100005]
    assert [float(r[2]) for r in rows[2:]] == speed


def numpy_stats(values):
    x = np.array([np.nan if v is None else v for v in values], dtype=float)
    defined = x[~np.isnan(x)]
    if not len(defined):
        return dict(count=0, undefined=len(x), min=None, max=None, mean=None, rms=None)
    return dict(count=len(defined), undefined=len(x) - len(defined), min=np.nanmin(x),
                max=np.nanmax(x), mean=np.nanmean(x), rms=np.sqrt(np.nanmean(x * x)))


def test_statistics_of_a_range_are_numpys(served, fixtures, pressure):
    key, values = pressure
    force = os.path.join(fixtures, "runs", "sub", "run_b.dat") + ":Force"
    fkey = served.json("search", q="run_b force")["measurements"][0]["channels"][0]["key"]
    fvalues = cli_values(force)
    for k, vals, start, count, source in [
        (key, values, 0, None, "pyramid"),          # the whole channel, undefined values in it
        (key, values, 12345, 200001, "pyramid"),    # off the blocks at both ends
        (key, values, 100000, 1000, "read"),        # undefined values only, within no 4,096-block
        (key, values, 98304, 4096, "pyramid"),      # one whole block with sums, a quarter undefined
        (key, values, 299990, 100, "read"),         # the last values: no whole block
        (key, values, 200100, 50, "read"),          # the peak, within one block
        (fkey, fvalues, 0, None, "read"),           # a short channel has no pyramid
        (fkey, fvalues, 240, 20, "read"),
    ]:
        params = {"key": k, "start": start}
        if count is not None:
            params["count"] = count
        doc = served.json("stats", **params)
        end = len(vals) if count is None else min(len(vals), start + count)
        assert (doc["start"], doc["end"], doc["source"]) == (start, end, source)
        want = numpy_stats(vals[start:end])
        for name, v in want.items():
            if v is None or name in ("count", "undefined"):
                assert doc[name] == v, (start, name, doc[name], v)
            else:
                assert doc[name] == pytest.approx(v, rel=1e-12), (start, name)
    status, _, body = served.request("/api/stats", {"key": key, "start": 300001})
    assert status == 400, body


def test_statistics_of_an_implicit_channel_are_computed(served, fixtures):
    runs = os.path.join(fixtures, "runs", "run_a.dat")
    fast = os.path.join(fixtures, "compare", "fast.dat")
    for target, increment, length, start, count in [
        (runs + ":Time", 0.001, 300000, 0, None),      # the whole channel
        (runs + ":Time", 0.001, 300000, 12345, 200001),
        (fast + ":Time", 0.001, 2000, 1990, None),     # to the end
        (fast + ":Time", 0.001, 2000, 2000, None),     # nothing
    ]:
        params = {"key": channel_key(target), "start": start}
        if count is not None:
            params["count"] = count
        doc = served.json("stats", **params)
        end = length if count is None else min(length, start + count)
        x = np.arange(start, end) * increment
        assert (doc["start"], doc["end"], doc["source"], doc["count"], doc["undefined"]) == \
            (start, end, "computed", end - start, 0)
        if end == start:
            assert [doc[k] for k in ("min", "max", "mean", "rms")] == [None] * 4
            continue
        assert doc["min"] == pytest.approx(x.min(), abs=1e-12) and doc["max"] == pytest.approx(x.max(), rel=1e-15)
        assert doc["mean"] == pytest.approx(x.mean(), rel=1e-12)
        assert doc["rms"] == pytest.approx(np.sqrt(np.mean(x * x)), rel=1e-12)


def test_a_channel_tells_how_its_stored_values_are_scaled(served, fixtures):
    runs = os.path.join(fixtures, "runs", "run_a.dat")
    doc = served.json("channel", key=channel_key(runs + ":Speed"))
    assert doc["scaling"] == {"stored_type": "REAL32", "factor": 1, "offset": 0,
                              "novalue": doc["scaling"]["novalue"], "raw_novalue": False}
    assert "scaling" not in served.json("channel", key=channel_key(runs + ":Time"))


def test_a_monotone_time_channel_is_the_axis(served, fixtures):
    logged = os.path.join(fixtures, "compare", "logged.dat")
    key = channel_key(logged + ":Temperature")
    t = cli_values(logged + ":t")
    doc = served.json("channel", key=key)
    assert doc["axis"]["name"] == "t" and doc["axis"]["unit"] == "s"
    assert (doc["axis"]["first"], doc["axis"]["last"]) == (t[0], t[-1])
    assert doc["axis"]["key"].startswith("ZELChannel ")
    assert doc["axis"]["key"].endswith('|logged.dat" 1')  # channel 1 of the same file
    # Each bin's time: the time channel's first and last value in it.
    env = served.json("envelope", key=key, start=100, count=700, width=7)
    for k, a, b in bin_ranges(env):
        assert (env["time"]["first"][k], env["time"]["last"][k]) == (t[a], t[b - 1]), k
    # Where times lie: the first value at or past each; before the start and past the end too.
    at = [-1, 0, 0.02, 0.021, 10.0, 12.0, t[-1], 99]
    want = [next((i for i, v in enumerate(t) if v >= x), len(t)) for x in at]
    assert served.json("locate", key=doc["axis"]["key"], at=at)["index"] == want
    # The clock of a dated run: 01.11.2026 10:00:01 read with the header's format.
    slow = served.json("channel", key=channel_key(
        os.path.join(fixtures, "compare", "slow.dat") + ":Speed"))
    assert slow["measurement"]["clock"] == 1793527201
    assert slow["axis"]["increment"] == 0.005


def test_search_finds_measurements_and_channels_below_the_roots(served, fixtures):
    def search(**q):
        doc = served.json("search", **q)
        return [(m["path"], [c["name"] for c in m["channels"]]) for m in doc["measurements"]]
    cases = [
        ({"q": "force"}, [("sub/run_b.dat", ["Force"]), ("deep/er/still/needle.dat", ["Force"])]),
        ({"q": "needle"}, [("deep/er/still/needle.dat", ["Time", "Force"])]),
        ({"q": "SPEED slow"}, [("slow.dat", ["Speed"])]),
        ({"q": "RUN_A pressure"}, [("run_a.dat", ["Pressure"])]),
        ({"q": "hidden"}, []),   # a root the server is not given
        # engine_run.dat is dated 22.12.2026 in the common form, without a format.
        ({"from": "2026-12-22", "to": "2026-12-22"}, [("engine_run.dat", ["Time", "Speed", "Torque"])]),
        ({"q": "speed", "from": "2026-11-01", "to": "2026-11-01 10:00:00"}, [("fast.dat", ["Speed"])]),
    ]
    for q, want in cases:
        assert search(**q) == want, q
    doc = served.json("search", q="dat", limit=2)
    assert len(doc["measurements"]) == 2 and doc["more"] is True
    key = served.json("search", q="needle")["measurements"][0]["channels"][1]["key"]
    assert served.json("values", key=key, count=3)["values"] == [-20.0, -19.5, -19.0]
    for bad in ({"from": "2026-02-30"}, {"q": "x" * 1001}, {"limit": 0}):
        status, _, body = served.request("/api/search", bad)
        assert status == 400, (bad, body)


def test_security(served, fixtures, pressure):
    key, _ = pressure
    hidden = channel_key(os.path.join(fixtures, "elsewhere", "hidden.dat") + ":Force")
    cases = [
        ("no token", dict(path="/api/roots", token=False), 401),
        ("the token in the query", dict(path="/api/roots", params={"token": served.token},
                                        token=False), 401),
        ("the token in a cookie", dict(path="/api/roots", token=False, headers={
            "Cookie": f"vekorv_token_{served.port}={served.token}"}), 401),
        ("a rebound host name", dict(path="/api/roots", host=f"attacker.example:{served.port}"), 403),
        ("another port", dict(path="/api/roots", host="127.0.0.1:1"), 403),
        ("POST", dict(path="/api/roots", method="POST"), 405),
        ("PUT", dict(path="/api/roots", method="PUT"), 405),
        ("a key of another root", dict(path="/api/values", params={"key": hidden}), 404),
        ("a key of no file", dict(path="/api/values", params={"key": key.replace("run_a", "gone")}), 404),
        ("not a key", dict(path="/api/tree", params={"key": "/etc/passwd"}), 400),
        ("broken escape", dict(path="/api/tree?key=%zz"), 400),
        ("count too large", dict(path="/api/values", params={"key": key, "count": 10**6}), 400),
        ("width 0", dict(path="/api/envelope", params={"key": key, "width": 0}), 400),
        ("width too large", dict(path="/api/envelope", params={"key": key, "width": 100000}), 400),
        ("step too large", dict(path="/api/values", params={"key": key, "step": 2**30}), 400),
        ("start beyond the end", dict(path="/api/values", params={"key": key, "start": 300001}), 400),
        ("climbing", dict(path="/static/%2e%2e/%2e%2e/etc/passwd"), 400),
        ("no such file", dict(path="/static/secret.txt"), 404),
    ]
    for what, kw, want in cases:
        status, _, body = served.request(**kw)
        assert status == want, (what, status, body[:200])
    # The page holds no data and comes without the token; nothing hands out a cookie.
    status, headers, body = served.request("/", {"token": served.token}, token=False)
    assert status == 200 and b"<script type=\"module\"" in body
    assert "Set-Cookie" not in headers


def test_long_targets_are_answered_with_a_text(served):
    # The longest target the server takes reaches its checks (a bad key there, 400); a longer
    # one is 414, and neither answer is empty. Nor is a head too slow or too large.
    for length, want in [(8176, 400), (8177, 414), (8450, 414)]:
        path = "/api/tree?key="
        status, _, body = served.request(path + "x" * (length - len(path)))
        assert status == want and json.loads(body)["error"], (length, status, body)
    status, _, body = served.request("/api/roots", headers={"X-Big": "y" * 40000})
    assert status == 431 and json.loads(body)["error"]


def test_bound_to_loopback_and_the_token_can_be_left_out(fixtures):
    s = Server([os.path.join(fixtures, "runs")], "--no-token")
    try:
        assert s.url.startswith("http://127.0.0.1:") and "token" not in s.url
        assert s.request("/api/roots", token=False)[0] == 200
        assert s.request("/api/roots", token=False, host="evil.example")[0] == 403
    finally:
        s.stop()
    assert "warning: --no-token" in s.errors and "serving on" not in s.errors


def test_another_address_is_served_by_its_own_name_with_a_warning(fixtures):
    s = Server([os.path.join(fixtures, "runs")], "--host", "127.0.0.2")
    try:
        assert s.url.startswith(f"http://127.0.0.2:{s.port}/?token=")
        assert s.request("/api/roots", host=f"127.0.0.2:{s.port}")[0] == 200
        assert s.request("/api/roots", host=f"127.0.0.3:{s.port}")[0] == 403
    finally:
        s.stop()
    assert "warning: serving on 127.0.0.2" in s.errors


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def test_load_on_loopback(fixtures):
    """8 clients, 10,000 requests in all, no error; the server's memory flat afterwards, and
    not a byte of the measurements changed."""
    import http.client
    runs = os.path.join(fixtures, "runs")
    before = {f: os.stat(os.path.join(runs, f)).st_mtime_ns for f in os.listdir(runs)}
    s = Server([runs])
    try:
        key = channel_key(os.path.join(runs, "run_a.dat") + ":Pressure")
        root = s.json("roots")["roots"][0]["key"]
        calls = [
            ("/api/envelope", {"key": key, "start": 0, "count": 300000, "width": 1000}),
            ("/api/envelope", {"key": key, "start": 12345, "count": 4000, "width": 800}),
            ("/api/values", {"key": key, "start": 777, "count": 200}),
            ("/api/tree", {"key": root}),
            ("/api/roots", None),
        ]
        errors = []

        def client(n, offset):
            conn = http.client.HTTPConnection(s.host, s.port, timeout=30)
            for i in range(n):
                path, params = calls[(i + offset) % len(calls)]
                try:
                    status, _, body = s.request(path, params, conn=conn)
                    if status != 200:
                        errors.append((path, status, body[:100]))
                except Exception as e:  # a dropped connection is an error too
                    errors.append((path, repr(e)))
                    conn.close()
                    conn = http.client.HTTPConnection(s.host, s.port, timeout=30)
            conn.close()

        def run(total):
            threads = [threading.Thread(target=client, args=(total // 8, i)) for i in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        run(2000)  # the pyramid, the thread pool and the allocator's caches settle
        settled = rss_kb(s.proc.pid)
        run(8000)
        after = rss_kb(s.proc.pid)
        assert errors == []
        # The sanitizer build's allocator holds freed memory back for a while (its quarantine
        # and caches): the memory of the server is measured where it runs on the real one.
        with open(f"/proc/{s.proc.pid}/maps") as f:
            sanitized = "libasan" in f.read()
        if not sanitized:
            assert after - settled < 4096, f"memory grew from {settled} kB to {after} kB"
        assert s.proc.poll() is None
    finally:
        s.stop()
    assert {f: os.stat(os.path.join(runs, f)).st_mtime_ns for f in os.listdir(runs)} == before


def timed_roots(s):
    t = time.monotonic()
    status, _, _ = s.request("/api/roots")
    return status, time.monotonic() - t


def test_slow_and_idle_clients_lock_nobody_out(fixtures):
    """64 connections that drip their request heads a byte at a time, then a flood of
    connections that send nothing: a normal request is answered within a second all along, and
    a dripping head is cut off at its deadline with 408."""
    s = Server([os.path.join(fixtures, "runs")])
    conns = []
    try:
        for _ in range(64):
            c = socket.create_connection((s.host, s.port))
            c.sendall(b"GET /api/roots HTTP/1.1\r\nX-Slow: ")
            conns.append(c)
        stop = threading.Event()

        def drip():
            while not stop.is_set():
                for c in conns[:64]:
                    try:
                        c.sendall(b"a")
                    except OSError:
                        pass
                time.sleep(0.2)

        dripper = threading.Thread(target=drip)
        dripper.start()
        try:
            time.sleep(1)
            assert timed_roots(s) == (200, pytest.approx(0, abs=1.0))
            # More than the server lets in at once: the longest waiting ones make room.
            for _ in range(300):
                conns.append(socket.create_connection((s.host, s.port)))
            assert timed_roots(s) == (200, pytest.approx(0, abs=1.0))
            time.sleep(4)
        finally:
            stop.set()
            dripper.join()
        for c in conns[:64]:
            c.settimeout(3)
            try:
                answer = c.recv(200)
            except OSError:  # let go to make room for the flood
                answer = b""
            assert answer == b"" or answer.startswith(b"HTTP/1.1 408 "), answer
        assert timed_roots(s) == (200, pytest.approx(0, abs=1.0))
    finally:
        for c in conns:
            c.close()
        s.stop()


def test_a_flood_from_one_address_leaves_the_others_connections_alone(fixtures):
    s = Server([os.path.join(fixtures, "runs")])
    flood = []
    try:
        # A client of another loopback address starts its request, then 300 connections of
        # 127.0.0.1 come in before it ends it.
        other = socket.socket()
        other.bind(("127.0.0.2", 0))
        other.connect((s.host, s.port))
        other.sendall(b"GET /api/roots HTTP/1.1\r\n")
        for _ in range(300):
            flood.append(socket.create_connection((s.host, s.port)))
        time.sleep(0.3)
        other.sendall(f"Host: 127.0.0.1:{s.port}\r\nAuthorization: {s.authorization}\r\n"
                      "Connection: close\r\n\r\n".encode())
        other.settimeout(5)
        assert other.recv(100).startswith(b"HTTP/1.1 200 ")
        other.close()
    finally:
        for c in flood:
            c.close()
        s.stop()


# The instance id in a key is for reading only (resolving a key never reads it), and a driver
# object that opens the measurements in another order numbers them otherwise.
KEY_ID = re.compile(
    r'^(rootdir|rootfile|dir|file|ZELMatrix|ZELChannel|DataSetComment) -?\d+( "|$)')


def without_ids(doc):
    if isinstance(doc, dict):
        return {k: "#" if k == "text" and doc.get("name") == "id" else without_ids(v)
                for k, v in doc.items()}
    if isinstance(doc, list):
        return [without_ids(v) for v in doc]
    return KEY_ID.sub(r"\1 #\2", doc) if isinstance(doc, str) else doc


def test_more_measurements_than_open_files_read_as_without_a_limit(fixtures):
    """A server that may open 32 files, over 100 measurements that each keep a data file open
    in the driver object that opened them: every answer is that of a server without the limit,
    and the first measurement, opened again after all the others, answers as it did first, its
    keys, its CSV and the pyramid of a long channel included."""
    import resource
    roots = [os.path.join(fixtures, "many"), os.path.join(fixtures, "runs")]

    def lower():
        resource.setrlimit(resource.RLIMIT_NOFILE,
                           (32, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    def walk(s):
        answers = []

        def ask(call, **params):
            answers.append(s.json(call, **params))
            return answers[-1]

        def first_measurement():
            m = s.json("tree", key=top["a"])["entries"][0]
            tree = s.json("tree", key=m["key"])["measurement"]
            level = tree["channels"][1]["key"]
            calls = [("tree", m["key"]), ("info", m["key"]), ("channel", level), ("info", level)]
            status, _, body = s.request("/api/csv", {"c": "2:" + tree["key"], "count": 4})
            assert status == 200
            return [s.json(call, key=k) for call, k in calls] + \
                [s.json("values", key=level, start=3, count=10),
                 s.json("envelope", key=level, width=7), body.decode()]

        root_keys = [r["key"] for r in ask("roots")["roots"]]
        top = {e["name"]: e["key"] for e in ask("tree", key=root_keys[0])["entries"]}
        pressure = next(c["key"] for c in ask("tree", key=ask("tree", key=root_keys[1])[
            "entries"][1]["key"])["measurement"]["channels"] if c["name"] == "Pressure")
        whole = ask("envelope", key=pressure, width=500)
        first = first_measurement()
        # Each folder's measurements opened one way only: in a, a channel is read by a key made
        # from the file's, as a bookmark holds it; in b/c, the tree shows the channels; in b/d,
        # the file's attributes are asked for.
        folders = [("a", top["a"])] + [(e["name"], e["key"])
                                       for e in ask("tree", key=top["b"])["entries"]]
        assert [name for name, _ in folders] == ["a", "c", "d"]
        for name, folder in folders:
            for entry in ask("tree", key=folder)["entries"]:
                if name == "a":
                    level = entry["key"].replace("file ", "ZELChannel ", 1) + " 2"
                    ask("channel", key=level)
                    ask("values", key=level, start=5, count=10)
                    ask("envelope", key=level, width=4)
                elif name == "c":
                    ask("tree", key=entry["key"])
                else:
                    ask("info", key=entry["key"])
        ask("search", q="many 7")
        again = first_measurement()
        assert again == first
        assert ask("envelope", key=pressure, width=500) == whole and whole["source"] == "pyramid"
        return answers + first

    free = Server(roots)
    try:
        want = walk(free)
    finally:
        free.stop()
    limited = Server(roots, preexec_fn=lower)
    try:
        got = walk(limited)
    finally:
        limited.stop()
    # The trees of 33 measurements, of run_a and of the first measurement; the attributes of
    # 33 files, and of the first measurement and its channel; the values of 34 channels and of
    # the first one.
    assert sum(1 for a in want if "entity" in a and "measurement" in a) == 35
    assert sum(1 for a in want if "values" in a) == 35
    assert sum(1 for a in want if "attributes" in a) == 35
    assert len(got) == len(want)
    for k, (g, w) in enumerate(zip(got, want)):
        assert without_ids(g) == without_ids(w), k


def test_search_answers_from_an_archive_index_when_given_one(tmp_path):
    import shutil
    import subprocess
    from conftest import VEKORV
    root = tmp_path / "archive"
    shutil.copytree(SAMPLES, root / "first")
    db = tmp_path / "archive.db"
    subprocess.run([VEKORV, "index", str(root), "--db", str(db)], check=True,
                   capture_output=True)
    s = Server([str(root)], "--index", str(db))
    try:
        def paths(q):
            return [m["path"] for m in s.json("search", q=q)["measurements"]]
        assert paths("engine") == ["first/engine_run.dat"]
        # What the index does not hold yet is not found: the search reads no header.
        shutil.copytree(SAMPLES, root / "second")
        assert paths("second") == []
        subprocess.run([VEKORV, "index", str(root), "--db", str(db)], check=True,
                       capture_output=True)
        assert paths("engine") == ["first/engine_run.dat", "second/engine_run.dat"]
        key = s.json("search", q="second engine torque")["measurements"][0]["channels"][0]["key"]
        assert s.json("values", key=key, count=2)["values"] == \
            s.json("values", key=s.json("search", q="first engine torque")
                   ["measurements"][0]["channels"][0]["key"], count=2)["values"]
    finally:
        s.stop()
    (tmp_path / "not.db").write_bytes(b"no index")
    with pytest.raises(RuntimeError, match="not.db"):
        Server([str(root)], "--index", str(tmp_path / "not.db"))
