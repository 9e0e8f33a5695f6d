"""End-to-end tests of `vekorv catalog`: the text a person reads, and the CSV and JSON a script
reads back, on the bundled samples and on fixtures of our own writer (under wine in the windows
build)."""
import csv
import io
import json
import os
import re
import shutil
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
VEKORV = os.environ["VEKORV"]
EMULATOR = [e for e in os.environ.get("VEKORV_EMULATOR", "").split(";") if e]
WORK = os.environ["VEKORV_WORK"]
COLUMNS = ["root", "path", "title", "date", "date_text", "date_source", "channel", "number",
           "unit", "cf_unit", "type", "layout", "length", "minimum", "maximum", "key", "file_key", "error",
           "header_size", "header_modified", "data_file", "data_size", "data_modified"]


def run(*args):
    p = subprocess.run(EMULATOR + [VEKORV] + list(args), cwd=WORK, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=300)
    return (p.returncode, p.stdout.decode("utf-8").replace("\r\n", "\n"),
            p.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


def ok(*args):
    code, out, err = run(*args)
    assert code == 0, f"vekorv {' '.join(args)} gave {code}: {err}"
    return out


def slashes(text):
    return text.replace("\\", "/")


@pytest.fixture(scope="module", autouse=True)
def work_folder():
    shutil.rmtree(WORK, ignore_errors=True)
    shutil.copytree(os.environ["VEKORV_SAMPLES"], os.path.join(WORK, "samples"))
    p = subprocess.run(EMULATOR + [os.environ["VEKORV_FIXTURES"], "fixtures"], cwd=WORK,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert p.returncode == 0, p.stderr


def csv_rows(*args):
    rows = list(csv.reader(io.StringIO(ok(*args, "--csv"), newline="")))
    assert rows[0] == COLUMNS
    return [dict(zip(COLUMNS, r)) for r in rows[1:]]


def test_text_of_the_samples():
    with open(os.path.join(HERE, "expected", "catalog_samples.txt"), encoding="utf-8") as f:
        assert slashes(ok("catalog", "samples")) == f.read()


def test_csv_and_json_give_every_channel_the_tree_shows():
    tree = json.loads(ok("--json", "tree", "fixtures"))
    want = []

    def walk(d, prefix):
        for f in d["files"]:
            m = f["measurement"]
            if "error" in m:
                want.append((prefix + f["name"], None))
            for c in m.get("channels", []):
                want.append((prefix + f["name"], (c["number"], c["name"], c["length"],
                                                  c["unit"])))
        for sub in d["dirs"]:
            walk(sub, prefix + sub["name"] + "/")

    walk(tree["roots"][0], "")
    rows = csv_rows("catalog", "fixtures")
    got = [(slashes(r["path"]), None if r["error"] else
            (int(r["number"]), r["channel"], int(r["length"]), r["unit"])) for r in rows]
    assert sorted(got, key=str) == sorted(want, key=str)
    # The same rows in JSON, with numbers as numbers and absent values as null.
    doc = json.loads(ok("catalog", "fixtures", "--json"))
    assert len(doc["rows"]) == len(rows)
    for j, r in zip(doc["rows"], rows):
        for name in COLUMNS:
            value = j[name]
            text = "" if value is None else str(value)
            assert text == r[name] or float(text) == float(r[name]), (name, j, r)
    # Every measurement the tree marks as unreadable is one row with its error, and no other.
    broken = {slashes(r["path"]): r for r in rows if r["error"]}
    assert sorted(broken) == sorted(path for path, channel in want if channel is None)
    assert "broken.dat" in broken
    for path, r in broken.items():
        assert re.search(re.escape(path.split("/")[-1]) + r': cannot read "measurements" \(code 62: ',
                         r["error"]), r
        assert r["channel"] == "" and r["file_key"].startswith("file ")


def test_types_layouts_extremes_and_keys():
    rows = {r["channel"]: r for r in csv_rows("catalog", "samples") if "engine" in r["path"]}
    assert (rows["Time"]["type"], rows["Time"]["layout"]) == ("", "implicit")
    assert (rows["Torque"]["type"], rows["Torque"]["layout"]) == ("INT16", "CHANNEL")
    assert rows["Torque"]["minimum"] == rows["Torque"]["maximum"] == ""
    for name, r in rows.items():
        # Roots given relative to the working folder are named by their absolute path.
        assert re.match(r"^(/|[A-Za-z]:\\)", r["root"]), r["root"]
        assert r["root"] in r["key"] and r["root"] in r["file_key"]
        out = ok("resolve", r["key"])
        assert out.splitlines()[0] == "ZELChannel " + name
    block = [r for r in csv_rows("catalog", "samples/block_run.dat")]
    assert {r["layout"] for r in block} == {"BLOCK"}
    assert {slashes(r["path"]) for r in block} == {"block_run.dat"}


@pytest.mark.parametrize("args,code,pattern", [
    (["catalog", "nothere"], 1, r"^vekorv: nothere: no such file or directory\n$"),
    (["catalog", "samples", "--csv", "--json"], 2, r"--json or --csv"),
    (["catalog"], 2, r"give the roots"),
])
def test_bad_input(args, code, pattern):
    rc, out, err = run(*args)
    # With --json the failure is also a document on standard output.
    assert rc == code
    if "--json" in args:
        doc = json.loads(out)
        assert doc["code"] == code and "vekorv: " + doc["error"] + "\n" == err
    else:
        assert out == ""
    assert re.search(pattern, slashes(err)), err


def test_the_cause_of_a_broken_file_whose_name_holds_an_ampersand():
    # The key goes into the driver's ReadCauseGet as it stands, as the other commands pass it.
    folder = os.path.join(WORK, "amp")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "a&b.dat"), "w") as f:
        f.write("not a header\n")
    (row,) = csv_rows("catalog", "amp")
    assert row["error"].endswith(': a&b.dat: line 1: no "ZELEXTENDED"'), row


@pytest.mark.skipif(bool(EMULATOR) or not shutil.which("prlimit"),
                    reason="the open-file limit is set with prlimit, natively")
def test_an_archive_beyond_the_open_file_limit_loses_no_row():
    # 300 measurements, each holding its header and its data file open in the driver object
    # that read it: far more than the 256 files the limited process may open.
    archive = os.path.join(WORK, "many")
    for folder in ("a", "b", os.path.join("b", "c")):
        os.makedirs(os.path.join(archive, folder), exist_ok=True)
        shutil.copy(os.path.join(WORK, "fixtures", "long.r64"), os.path.join(archive, folder))
        for n in range(100):
            shutil.copy(os.path.join(WORK, "fixtures", "long.dat"),
                        os.path.join(archive, folder, "m%03d.dat" % n))
    ids = re.compile(r"^(\S+) -?\d+ ")

    def comparable(rows):
        return [dict(r, key=ids.sub(r"\1 ", r["key"]), file_key=ids.sub(r"\1 ", r["file_key"]))
                for r in rows]

    def limited(*args):
        p = subprocess.run(["prlimit", "--nofile=256", VEKORV] + list(args), cwd=WORK,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        assert p.returncode == 0, p.stderr
        return p.stdout.decode("utf-8")

    whole = csv_rows("catalog", archive)
    assert len(whole) == 300 and not any(r["error"] for r in whole)
    rows = csv.DictReader(io.StringIO(limited("catalog", "--csv", archive), newline=""))
    assert comparable(rows) == comparable(whole)
    # The index's update, too, whether it reads every header or only the changed ones.
    if "no archive index" in run("index", "--db", "none.db", "--query")[2]:
        return
    db = os.path.join(WORK, "many.db")
    assert "300 headers read" in limited("index", archive, "--db", db)
    os.utime(os.path.join(archive, "b", "c", "m050.dat"), ns=(1, 1))
    assert "1 headers read" in limited("index", archive, "--db", db)
    rows = csv.DictReader(io.StringIO(ok("index", "--db", db, "--query", "--csv"), newline=""))
    assert comparable(rows) == comparable(csv_rows("catalog", archive))
