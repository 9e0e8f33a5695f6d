"""What the viewer's tests share: the fixtures written by our own writer, the program run as
`vekorv serve` on an ephemeral loopback port (started and stopped by the test), and the tool's
own answers to compare with."""
import http.client
import json
import os
import re
import shutil
import subprocess
import urllib.parse

import pytest

VEKORV = os.environ["VEKORV"]
WORK = os.environ.get("VEKORV_WORK", "/tmp/vekorv-serve-tests")
SAMPLES = os.environ["VEKORV_SAMPLES"]


class Server:
    """vekorv serve ROOT... --port 0: the address it prints, its token, and plain requests."""

    def __init__(self, roots, *extra, env=None, preexec_fn=None):
        self.proc = subprocess.Popen([VEKORV, "serve", *roots, "--port", "0", *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=env, preexec_fn=preexec_fn)
        self.printed = []
        url = None
        while url is None:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("vekorv serve ended: " + self.proc.stderr.read())
            self.printed.append(line)
            m = re.search(r"(http://\S+)", line)
            url = m and m.group(1)
        self.url = url
        parsed = urllib.parse.urlsplit(url)
        self.host, self.port = parsed.hostname, parsed.port
        self.token = urllib.parse.parse_qs(parsed.query).get("token", [""])[0]
        self.authorization = f"Bearer {self.token}"

    def request(self, path, params=None, method="GET", host=None, token=True, conn=None,
                headers=None):
        """(status, headers, body bytes) of one request; params are encoded into the query."""
        if params:
            path += "?" + urllib.parse.urlencode(params, doseq=True, quote_via=urllib.parse.quote)
        headers = {"Host": host if host is not None else f"127.0.0.1:{self.port}",
                   **(headers or {})}
        if token:
            headers["Authorization"] = self.authorization
        own = conn is None
        conn = conn or http.client.HTTPConnection(self.host, self.port, timeout=30)
        try:
            conn.request(method, path, headers=headers)
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            if own:
                conn.close()

    def json(self, call, **params):
        status, _, body = self.request("/api/" + call, params)
        assert status == 200, (call, params, status, body[:300])
        return json.loads(body)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.errors = self.proc.stderr.read()  # what it printed on standard error
        self.proc.stdout.close()
        self.proc.stderr.close()
        # In the sanitizer build a fault or a leak of the server shows here.
        assert "Sanitizer" not in self.errors, self.errors[-3000:]


def vekorv_json(*args):
    out = subprocess.run([VEKORV, "--json", *args], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def channel_key(target):
    return vekorv_json("key", target)["key"]


def cli_values(target, start=0, count=None):
    """Values as `vekorv values` gives them, start counted from 0; None where undefined."""
    args = ["values", target, "--start", str(start + 1)]
    if count is not None:
        args += ["--count", str(count)]
    return vekorv_json(*args)["values"]


@pytest.fixture(scope="session")
def fixtures():
    # A folder of each test run's own: the test files run side by side.
    folder = os.path.join(WORK, f"fixtures-{os.getpid()}")
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([os.environ["VEKORV_FIXTURES"], folder], check=True)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)
