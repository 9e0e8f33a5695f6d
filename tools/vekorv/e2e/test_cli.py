"""End-to-end tests of the command-line host vekorv.

The program runs as a person or a script would run it (under wine in the windows build), on the
bundled samples and on fixtures written by our own DAT writer. Text output is compared with the
checked-in files in expected/ ("{*}" in an expected line stands for any text: ids, times,
absolute paths); JSON, CSV and SVG are read back and checked value by value.
"""
import csv
import io
import json
import math
import os
import re
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "expected")
VEKORV = os.environ["VEKORV"]
EMULATOR = [e for e in os.environ.get("VEKORV_EMULATOR", "").split(";") if e]
WORK = os.environ["VEKORV_WORK"]
UNDEFINED = 1.1111111e300


def run(*args, cwd=None):
    """Runs vekorv; returns (exit code, stdout, stderr) with line ends as \\n."""
    p = subprocess.run(EMULATOR + [VEKORV] + list(args), cwd=cwd or WORK,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    err = p.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    return p.returncode, out, err


def ok(*args):
    code, out, err = run(*args)
    assert code == 0, f"vekorv {' '.join(args)} gave {code}: {err}"
    return out


def ok_json(*args):
    return json.loads(ok("--json", *args))


def native(path):
    """A path as the program's platform writes it (the windows build runs under an emulator)."""
    return path.replace("/", "\\") if EMULATOR else path


def slashes(text):
    return text.replace("\\", "/")


def matches(expected_line, line):
    pieces = expected_line.split("{*}")
    pattern = ".*".join(re.escape(p) for p in pieces)
    return re.fullmatch(pattern, line) is not None


def check_expected(name, text):
    with open(os.path.join(EXPECTED, name), encoding="utf-8") as f:
        want = f.read().splitlines()
    got = slashes(text).splitlines()
    for i, (w, g) in enumerate(zip(want, got)):
        assert matches(w, g), f"{name} line {i + 1}:\n  expected {w!r}\n  got      {g!r}"
    assert len(got) == len(want), f"{name}: {len(got)} lines, expected {len(want)}:\n{text}"


@pytest.fixture(scope="session", autouse=True)
def work_folder():
    shutil.rmtree(WORK, ignore_errors=True)
    shutil.copytree(os.environ["VEKORV_SAMPLES"], os.path.join(WORK, "samples"))
    p = subprocess.run(EMULATOR + [os.environ["VEKORV_FIXTURES"], "fixtures"], cwd=WORK,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert p.returncode == 0, p.stderr
    yield


def channel_values(target):
    doc = ok_json("values", target)
    return [UNDEFINED if v is None else v for v in doc["values"]]


# ---- the text a person reads, command by command ----

@pytest.mark.parametrize("expected,args", [
    ("tree_samples.txt", ["tree", "samples"]),
    ("tree_fixtures.txt", ["tree", "fixtures"]),
    ("info_torque.txt", ["info", "samples/engine_run.dat:Torque"]),
    ("info_file.txt", ["info", "samples/engine_run.dat"]),
    ("info_w16_scaled_all.txt", ["info", "fixtures/all_types.dat:w16 scaled", "--all"]),
    ("values_torque.txt", ["values", "samples/engine_run.dat:Torque", "--start", "55",
                           "--count", "5"]),
    ("export_block_run.csv", ["export", "samples/block_run.dat"]),
    ("plot_block.txt", ["plot", "samples/block_run.dat:1", "samples/block_run.dat:2", "-o",
                        "block.svg"]),
    ("key_speed.txt", ["key", "samples/engine_run.dat:Speed"]),
    ("call_filepath.txt", ["call", "FilePathGet", "samples/engine_run.dat"]),
])
def test_text_output(expected, args):
    check_expected(expected, ok(*args))


def test_text_output_of_resolve():
    check_expected("resolve_speed.txt", ok("resolve", ok("key", "samples/engine_run.dat:Speed").strip()))


# ---- tree ----

def test_tree_json_names_every_channel_with_type_length_and_unit():
    doc = ok_json("tree", "samples")
    (root,) = doc["roots"]
    assert root["entity"] == "rootdir"
    files = {f["name"]: f for f in root["files"]}
    assert sorted(files) == ["block_run.dat", "engine_run.dat", "german_dos.dat",
                             "german_utf16.dat"]
    engine = files["engine_run.dat"]["measurement"]
    assert engine["title"] == "Engine run 7"
    assert [(c["number"], c["name"], c["type"], c["length"], c["unit"])
            for c in engine["channels"]] == [
        (1, "Time", "implicit", 200, "s"), (2, "Speed", "REAL32", 200, "1/min"),
        (3, "Torque", "INT16", 200, "Nm")]
    # Header texts in the OEM code page and in UTF-16 read the same.
    assert files["german_dos.dat"]["measurement"]["title"] == "Prüfstand Messung"
    assert files["german_utf16.dat"]["measurement"] == files["german_dos.dat"]["measurement"] | {
        "name": "german_utf16"}


def test_tree_depth_and_subfolders_and_a_broken_file():
    doc = ok_json("tree", "fixtures")
    (root,) = doc["roots"]
    assert [d["name"] for d in root["dirs"]] == ["broken", "sub"]
    assert root["dirs"][1]["files"][0]["measurement"]["channels"][0]["name"] == "Count"
    broken = [f for f in root["files"] if f["name"] == "broken.dat"][0]
    assert "code 62" in broken["measurement"]["error"]
    shallow = ok("tree", "fixtures", "--depth", "1")
    assert "all_types.dat" in shallow and "channels" not in shallow and "inner.dat" not in shallow
    assert slashes(ok("tree", "samples", "--depth", "0")) == "samples/\n"


@pytest.mark.skipif(bool(EMULATOR), reason="the open-file limit and symbolic links are native")
def test_tree_beyond_the_open_file_limit_reads_as_without_one():
    # 360 measurements, each keeping its data files open in the driver object that read it:
    # more than the 40 files the limited process may open. The links back are met after the
    # walk went on in new driver objects, below folders it had to find again.
    top = os.path.join(WORK, "manytree")
    shutil.rmtree(top, ignore_errors=True)
    fixtures = os.path.join(WORK, "fixtures")
    for folder, header, data, count in [("a", "short.dat", ["short.r64"], 150),
                                        ("b/c/d", "long.dat", ["long.r64"], 150),
                                        ("b/c", "all_types.dat", None, 20),
                                        ("b", "short.dat", ["short.r64"], 40)]:
        place = os.path.join(top, folder)
        os.makedirs(place, exist_ok=True)
        for name in data or [n for n in os.listdir(fixtures) if n.startswith("all_types_")]:
            shutil.copy(os.path.join(fixtures, name), place)
        for n in range(count):
            shutil.copy(os.path.join(fixtures, header), os.path.join(place, "m%03d.dat" % n))
    shutil.copy(os.path.join(fixtures, "broken.dat"), os.path.join(top, "b", "c", "d"))
    os.symlink(os.path.join("..", ".."), os.path.join(top, "b", "c", "up"))
    os.symlink(".", os.path.join(top, "b", "c", "d", "self"))

    def limited(*args):
        def lower():
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE,
                               (40, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        p = subprocess.run([VEKORV] + list(args), cwd=WORK, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300, preexec_fn=lower)
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")

    outputs = []
    for args in (["tree", top], ["--json", "tree", top], ["tree", top, "--depth", "3"]):
        code, out, err = run(*args)
        assert (code, err) == (0, ""), err
        assert limited(*args) == (code, out, err), args
        outputs.append(out)
    text, doc = outputs[0], json.loads(outputs[1])
    assert text.count("  (link back to ") == 2, text
    assert text.count("no measurement") == 1 and "Too many open files" not in text, text
    c = doc["roots"][0]["dirs"][1]["dirs"][0]
    assert [(d["name"], d.get("link_back")) for d in c["dirs"]] == [("d", None), ("up", top)]
    assert len(c["dirs"][0]["files"]) == 151 and c["dirs"][0]["dirs"][0]["link_back"]


def test_roots_in_plain_form_with_alias_and_in_xml_form():
    plain = ok_json("--roots", native("./samples") + "<Data>", "tree")
    xml = ok_json("--roots", "<rootdir>" + native("./samples") + "</rootdir><FileWldCrd>engine*.dat</FileWldCrd>",
                  "tree")
    assert len(plain["roots"][0]["files"]) == 4
    assert [f["name"] for f in xml["roots"][0]["files"]] == ["engine_run.dat"]
    info = ok_json("--roots", native("./samples"), "info", "samples/engine_run.dat:2")
    assert info["entity"] == "ZELChannel" and info["name"] == "Speed"


# ---- info ----

def test_info_json_gives_the_attributes_of_model_and_name_map_with_types():
    doc = ok_json("info", "samples/engine_run.dat:3")
    assert (doc["entity"], doc["name"]) == ("ZELChannel", "Torque")
    attrs = {a["name"]: a for a in doc["attributes"]}
    # From the name map (with its aliases) and from the model text alike.
    for name in ["id", "name", "description", "minimum", "maximum", "rank", "datatype",
                 "local_columns", "ChnLength", "chndatatype", "measurement", "novalue"]:
        assert name in attrs, name
    assert attrs["ChnLength"]["type"] == "DT_LONG" and attrs["ChnLength"]["values"] == [200]
    assert attrs["novalue"]["values"] == [-9999.0]
    assert attrs["unit_string"]["values"] == ["Nm"]
    assert attrs["measurement"]["values"][0]["entity"] == "ZELMatrix"
    assert attrs["datatype"]["values"] == ["DT_DOUBLE"]
    # Attributes that have no value here appear only with --all.
    assert "separator_char" not in attrs
    everything = {a["name"]: a for a in ok_json("info", "samples/engine_run.dat:3", "--all")[
        "attributes"]}
    assert everything["separator_char"]["count"] == 0


@pytest.mark.parametrize("target,entity,name,attribute,value", [
    ("samples", "rootdir", None, "attributes", "d-------"),
    ("samples/engine_run.dat", "file", "engine_run.dat", "size", 639),
    ("samples/engine_run.dat:", "ZELMatrix", "engine_run", "HdTitle", "Engine run 7"),
    ("samples/block_run.dat:Position", "ZELChannel", "Position", "storage_mode", "BLOCK"),
    ("samples/german_dos.dat:", "ZELMatrix", "german_dos", "author", "Müller"),
])
def test_info_of_every_kind_of_target(target, entity, name, attribute, value):
    doc = ok_json("info", target)
    assert doc["entity"] == entity
    if name:
        assert doc["name"] == name
    attrs = {a["name"]: a["values"] for a in doc["attributes"]}
    assert attrs[attribute] == [value]


def test_info_of_a_key():
    key = ok("key", "samples/block_run.dat:Pressure B").strip()
    doc = ok_json("info", key)
    assert (doc["entity"], doc["name"]) == ("ZELChannel", "Pressure B")


# ---- values ----

def test_values_are_the_stored_numbers_scaled_and_generated():
    # Torque is INT16 round(1000 cos(0.03 i)) scaled by 0.25, with -9999 (its NoValue) at 57.
    torque = ok_json("values", "samples/engine_run.dat:Torque")["values"]
    assert len(torque) == 200
    for i, v in enumerate(torque):
        if i == 57:
            assert v is None
        else:
            assert v == round(1000 * math.cos(i * 0.03)) * 0.25 + 0.0, i
    time = ok_json("values", "samples/engine_run.dat:Time", "--start", "101", "--count", "3")
    assert time["values"] == [100 * 0.01 + 0.0, 101 * 0.01 + 0.0, 102 * 0.01 + 0.0]
    assert time["start"] == 101 and time["count"] == 3 and time["length"] == 200
    # The last values; a range of no values says so.
    assert ok_json("values", "samples/block_run.dat:1", "--start", "127")["values"] == [1260, 1270]
    empty = ok_json("values", "samples/block_run.dat:1", "--start", "128", "--count", "0")
    assert empty["values"] == [] and empty["count"] == 0


# ---- export ----

def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def test_export_of_a_measurement_with_an_implicit_time_channel_and_a_novalue():
    out = ok("export", "samples/engine_run.dat", "-o", "engine.csv")
    assert "3 columns, 200 rows" in out
    rows = read_csv(os.path.join(WORK, "engine.csv"))
    assert rows[0] == ["Time", "Speed", "Torque"]
    assert rows[1] == ["s", "1/min", "Nm"]
    data = rows[2:]
    assert len(data) == 200
    for i, row in enumerate(data):
        assert float(row[0]) == i * 0.01 + 0.0
        assert float(row[1]) == struct.unpack("f", struct.pack("f",
                                              1500.0 + 400.0 * math.sin(i * 0.05)))[0]
        if i == 57:
            assert row[2] == ""
        else:
            assert float(row[2]) == round(1000 * math.cos(i * 0.03)) * 0.25
    # The shortest text: no noise digits.
    assert data[1][0] == "0.01" and data[2][2] == "249.5"


@pytest.mark.parametrize("form,text", [("empty", ""), ("nan", "nan"), ("raw", "1.1111111e+300")])
def test_export_undefined_forms(form, text):
    ok("export", "samples/engine_run.dat", "--channels", "Torque", "--undefined", form, "-o",
       f"torque_{form}.csv")
    rows = read_csv(os.path.join(WORK, f"torque_{form}.csv"))
    assert rows[0] == ["Torque"] and rows[2 + 57] == [text]


def test_export_reads_back_exactly_what_the_driver_delivers_for_every_type():
    ok("export", "fixtures/all_types.dat", "-o", "all_types.csv")
    rows = read_csv(os.path.join(WORK, "all_types.csv"))
    names = rows[0]
    assert len(names) == 12
    for c, name in enumerate(names):
        delivered = channel_values(f"fixtures/all_types.dat:{name}")
        exported = [float(r[c]) if r[c] != "" else UNDEFINED for r in rows[2:]]
        assert [struct.pack("d", v) for v in exported] == [struct.pack("d", v) for v in
                                                           delivered], name
    # Where the stored number is the value, the file holds exactly it.
    column = {n: [float(r[i]) for r in rows[2:]] for i, n in enumerate(names)}
    assert column["i16"] == [-32768, -1, 0, 1, 32767]
    assert column["w32"] == [0, 1, 2147483648.0, 4294967294.0, 4294967295.0]
    assert column["r64"] == [0.1, 1.0 / 3.0, -2.5e-300, 1e250, 5e-324]
    assert column["r32"][0] == struct.unpack("f", struct.pack("f", 0.1))[0]


def test_export_chosen_channels_in_the_order_given():
    out = ok("export", "samples/engine_run.dat", "--channels", "Torque,1")
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[0] == ["Torque", "Time"] and len(rows) == 202


# ---- plot ----

def svg_lines(path):
    root = ET.parse(path).getroot()
    ns = {"s": "http://www.w3.org/2000/svg"}
    lines = root.findall(".//s:polyline", ns)
    texts = [t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text")]
    return lines, texts


def test_plot_is_well_formed_with_one_point_per_defined_value():
    out = ok("plot", "samples/engine_run.dat:Speed", "samples/engine_run.dat:Torque", "-o",
             "engine.svg")
    assert "2 lines, 399 points" in out
    lines, texts = svg_lines(os.path.join(WORK, "engine.svg"))
    # Torque's one undefined value (number 58) breaks its line in two.
    runs = [(l.get("data-name"), len(l.get("points").split())) for l in lines]
    assert runs == [("Speed", 200), ("Torque", 57), ("Torque", 142)]
    assert "Engine run 7" in texts and "Time [s]" in texts
    assert "Speed [1/min]" in texts and "Torque [Nm]" in texts


def test_plot_of_a_long_channel_is_its_envelope():
    doc = ok_json("plot", "fixtures/long.dat:Wave", "-o", "long.svg")
    assert doc["lines"][0]["values"] == 100000 and doc["lines"][0]["points"] == 1600
    lines, texts = svg_lines(os.path.join(WORK, "long.svg"))
    points = [tuple(map(float, p.split(","))) for p in lines[0].get("points").split()]
    assert len(points) == 1600
    ys = [y for _, y in points]
    # The peaks of +10 and -10 V are drawn: the lowest and highest y in pixels.
    assert "value number" in texts and "Long run" in texts
    assert max(ys) - min(ys) > 300


# ---- keys, model, methods ----

def test_keys_resolve_in_another_process():
    key = ok("key", "samples/engine_run.dat:Speed").strip()
    assert key.startswith("ZELChannel ") and key.endswith(" 2")
    assert slashes(key).split('"')[1].endswith("samples|engine_run.dat")
    assert ok("key", "samples/engine_run.dat:").strip().endswith(" 1")
    doc = ok_json("resolve", key)
    assert (doc["entity"], doc["name"]) == ("ZELChannel", "Speed")
    # Also from another working folder: the key names its root by its absolute path.
    code, out, err = run("resolve", key, cwd=os.path.join(WORK, "fixtures"))
    assert code == 0 and out.startswith("ZELChannel Speed"), err
    assert slashes(doc["file"]).endswith("samples/engine_run.dat")
    file_key = ok("key", "samples/engine_run.dat").strip()
    assert file_key.startswith("file ")
    assert slashes(ok_json("resolve", file_key)["path"]).endswith("samples/engine_run.dat")
    # Values through a key.
    assert channel_values(key)[:2] == channel_values("samples/engine_run.dat:Speed")[:2]


def test_model_path_and_text():
    doc = ok_json("model")
    assert doc["tag"].startswith("<modelfile buildmodel=23") and doc["path"] in doc["tag"]
    text = ok("model", "--text").splitlines()
    assert text[0] == "SCHEMA SFP_Plugin;" and text[-1] == "END_SCHEMA;" and len(text) == 267


def test_methods():
    assert ok("call", "FileNameGet", "samples/engine_run.dat:Torque").strip() == \
        "<filename>engine_run.dat</filename>"
    assert ok("call", "WldCrdGet").strip() == "<FileWldCrd>*.dat</FileWldCrd><DirWldCrd>*.*</DirWldCrd>"
    doc = ok_json("--roots", native("./samples") + "<Data>", "call", "NiceDescriptionGet")
    assert doc["elements"]["nicename"] == "Data"


# ---- errors ----

@pytest.mark.parametrize("args,code,pattern", [
    (["info", "samples/nope.dat"], 1, r"samples/nope\.dat: no such file or directory"),
    (["info", "fixtures/broken.dat:"], 1, r"fixtures/broken\.dat: .*\(code 62: ORV ERROR: .*\)"),
    (["values", "samples/engine_run.dat:Nope"], 1, r"engine_run\.dat:Nope: no such channel .*Torque"),
    (["resolve", 'ZELChannel 3 "/nowhere|x.dat" 1'], 1, r"key ZELChannel 3 .*\(code 16"),
    (["values", "samples/engine_run.dat:Torque", "--start", "202"], 1, r"Torque: start 202 .*\(code 14"),
    (["values", "samples/engine_run.dat:Time", "--start", "500"], 1, r"Time: start 500 .*\(code 14"),
    (["values", "samples/block_run.dat:1", "--start", "129"], 1, r"start 129 lies beyond the end .*128 values"),
    (["tree", "nowhere"], 1, r"^vekorv: nowhere: no such file or directory$"),
    (["--json", "tree", "nowhere/deeper"], 1, r"nowhere/deeper: no such file or directory$"),
    (["values", "nowhere.dat:1"], 1, r"nowhere\.dat: no such file or directory$"),
    (["--roots", "<rootdir>samples", "tree"], 1, r"--roots: the roots text does not parse: <rootdir> has no closing </rootdir>"),
    (["--roots", "samples|nowhere", "tree"], 1, r"nowhere: no such file or directory$"),
    # A folder is exported to netCDF or MAT, never to one CSV.
    (["export", "samples", "-o", "folder.csv"], 2, r"export: a folder exports to netCDF or MAT"),
    (["export", "samples/engine_run.dat", "-o", "no/such/folder/x.csv"], 1, r"no/such/folder/x\.csv: cannot write"),
    (["plot", "samples/engine_run.dat:1", "-o", "no/such/folder/x.svg"], 1, r"x\.svg: cannot write"),
    (["call", "NoSuchMethod"], 1, r"method NoSuchMethod: "),
    ([], 2, r""),
    (["values", "samples/engine_run.dat:Torque", "--start", "0"], 2, r"--start: a whole number from 1"),
    (["values", "samples/engine_run.dat:Torque", "--count", "-5"], 2, r"--count: a whole number from 0"),
    (["values", "samples/engine_run.dat:Torque", "--start", "abc"], 2, r"--start: a whole number from 1 \(not \"abc\"\)"),
    (["values", "samples/engine_run.dat:Torque", "--step", "0"], 2, r"--step: a whole number from 1"),
    (["tree", "samples", "--depth", "-1"], 2, r"--depth: a whole number from 0"),
    (["export", "samples/engine_run.dat", "--undefined", "zero"], 2, r"zero"),
    (["tree"], 2, r"tree: give the roots"),
    (["--json", "export", "samples/engine_run.dat"], 2, r"-o"),
    (["frobnicate"], 2, r"unknown command \"frobnicate\"; the commands are: tree info values export plot key resolve model call"),
    # A later command with a wrong option is no unknown command.
    (["catalog", "--bogus"], 2, r"^The following argument was not expected: --bogus"),
])
def test_bad_input_gives_one_line_and_the_exit_code(args, code, pattern):
    got, out, err = run(*args)
    assert got == code, (args, got, err)
    if code == 1:
        lines = err.strip().splitlines()
        assert len(lines) == 1, err
        assert lines[0].startswith("vekorv: ")
        assert re.search(pattern, slashes(lines[0])), lines[0]
        assert len(pattern) > 100 or "9999999" not in err  # no range of limits instead of words
    else:
        assert re.search(pattern, slashes(err), re.S), err
        assert "9223372036854775807" not in err


def test_a_data_file_shorter_than_its_header_claims():
    code, out, err = run("values", "fixtures/short.dat:Level")
    assert code == 1
    lines = [l for l in out.splitlines() if not l.startswith("#")]
    assert len(lines) == 600 and lines[-1] == "600 299.5"
    (line,) = err.strip().splitlines()
    assert re.search(r"short\.dat:Level: the header claims 1000 values, the data file .*short\.r64 "
                     r"holds 600 \(code 65", slashes(line)), line
    code, out, err = run("export", "fixtures/short.dat", "-o", "short.csv")
    assert code == 1 and "holds 600" in err
    rows = read_csv(os.path.join(WORK, "short.csv"))[2:]
    assert len(rows) == 1000
    assert float(rows[599][0]) == 599 * 0.1 + 0.0 and rows[599][1] == "299.5"
    assert float(rows[600][0]) == 600 * 0.1 + 0.0 and rows[600][1] == ""


# ---- roots and targets as a person gives them ----

@pytest.mark.parametrize("cwd,args", [
    ("samples", ["tree", "."]),
    ("samples", ["tree", "./"]),
    ("fixtures/sub", ["tree", "..", "--depth", "1"]),
    ("", ["tree", "samples/."]),
    ("fixtures", ["tree", "../samples/.."]),
])
def test_relative_roots_are_the_folder_they_name(cwd, args):
    code, out, err = run(*args, cwd=os.path.join(WORK, cwd))
    assert code == 0, err
    assert len(out.splitlines()) > 1, out
    assert "engine_run.dat" in out or "all_types.dat" in out, out


def test_relative_targets_and_roots_text_work_from_any_folder():
    samples = os.path.join(WORK, "samples")
    code, out, err = run("values", "./engine_run.dat:Torque", "--count", "1", cwd=samples)
    assert code == 0 and out.splitlines()[1] == "1 250", err
    doc = ok_json("--roots", native(os.path.join(WORK, "samples") + "/."), "tree")
    assert len(doc["roots"][0]["files"]) == 4
    doc = ok_json("--roots", "<rootdir>" + native("samples/.") + "</rootdir>", "tree")
    assert len(doc["roots"][0]["files"]) == 4


# ---- the cause of a measurement that cannot be read ----

@pytest.mark.parametrize("name,cause", [
    ("notag.dat", r'line 1: no "ZELEXTENDED"'),
    ("float.dat", r'line 11: key 214: unknown data type "FLOAT"'),
    ("empty.dat", r"the file is empty"),
    ("nodata.dat", r"data file .*broken/gone\.r64: " + (".+" if EMULATOR else "No such file or directory")),
])
def test_a_broken_header_tells_its_cause(name, cause):
    code, out, err = run("info", f"fixtures/broken/{name}:")
    assert code == 1
    (line,) = err.strip().splitlines()
    assert re.fullmatch(rf'vekorv: fixtures/broken/{re.escape(name)}: cannot read "measurements" '
                        rf'\(code 62: ORV ERROR: Unable to create ZelDriv interface\.\): '
                        rf'{re.escape(name)}: {cause}', slashes(line)), line
    # The tree shows the same cause beside the file.
    tree = slashes(ok("tree", "fixtures/broken"))
    assert re.search(rf"\(no measurement: .*{re.escape(name)}: {cause}\)", tree), tree


# ---- one rule for texts ----

def test_a_header_in_utf8_and_one_in_windows_1252_read_the_same():
    docs = [ok_json("tree", f"fixtures/german_{form}.dat")["roots"][0]["measurement"]
            for form in ("utf8", "1252")]
    for doc in docs:
        assert doc["title"] == "Prüfstand Größe"
        assert [(c["name"], c["unit"]) for c in doc["channels"]] == [
            ("Größe", "µm"), ("Temperatur", "°C")]
    # Rows line up by the characters a terminal shows.
    rows = [l for l in ok("tree", "fixtures/german_utf8.dat").splitlines() if "implicit" in l]
    assert len(rows) == 2 and rows[0].index("implicit") == rows[1].index("implicit"), rows
    if not EMULATOR:  # the emulator hands the program its arguments in the ANSI code page
        assert ok_json("values", "fixtures/german_utf8.dat:Größe")["unit"] == "µm"


# ---- a short data file in the tree ----

def test_the_tree_marks_a_channel_whose_data_file_is_short():
    doc = ok_json("tree", "fixtures/short.dat")
    level = doc["roots"][0]["measurement"]["channels"][1]
    assert (level["name"], level["length"], level["held"]) == ("Level", 1000, 600)
    assert "held" not in doc["roots"][0]["measurement"]["channels"][0]
    assert "Level  REAL64    1000 values  [m]  (the data file holds 600)" in ok("tree", "fixtures/short.dat")


# ---- ranges, steps and outputs ----

def test_values_with_a_step():
    doc = ok_json("values", "samples/engine_run.dat:Time", "--start", "11", "--step", "50")
    assert doc["values"] == [0.1, 0.6, 1.1, 1.6] and doc["count"] == 4 and doc["step"] == 50
    text = slashes(ok("values", "samples/engine_run.dat:Time", "--start", "11", "--count", "101",
                      "--step", "50")).splitlines()
    assert text == ["# samples/engine_run.dat:Time [s]: values 11 to 111 of 200, step 50",
                    "11 0.1", "61 0.6", "111 1.1"]
    assert slashes(ok("values", "samples/engine_run.dat:Time", "--start", "100", "--count", "0")) == \
        "# samples/engine_run.dat:Time [s]: no values (from 100, count 0) of 200\n"


def test_export_with_a_step_and_to_standard_output():
    rows = list(csv.reader(io.StringIO(ok("export", "samples/engine_run.dat", "--step", "60",
                                          "-o", "-"))))
    assert rows[0] == ["Time", "Speed", "Torque"]
    assert [float(r[0]) for r in rows[2:]] == [0.0, 0.6, 1.2, 1.8]
    code, out, err = run("export", "fixtures/short.dat", "--step", "300", "-o", "-")
    data = list(csv.reader(io.StringIO(out)))[2:]
    assert code == 1 and [r[1] for r in data] == ["0", "150", "", ""], data


def test_export_undefined_as_the_channels_own_novalue():
    ok("export", "samples/engine_run.dat", "--channels", "Torque", "--undefined", "novalue", "-o",
       "torque_novalue.csv")
    rows = read_csv(os.path.join(WORK, "torque_novalue.csv"))
    assert rows[2 + 57] == ["-9999"] and rows[2 + 56] == ["-27.25"]


def test_a_file_that_cannot_be_written_says_why():
    code, out, err = run("export", "samples/engine_run.dat", "-o", "no/such/folder/x.csv")
    assert code == 1
    assert re.search(r"x\.csv: cannot write the CSV file: \S", slashes(err)), err
    if not EMULATOR:
        assert err.strip().endswith("No such file or directory"), err


def test_version_and_a_plot_on_standard_output():
    assert re.fullmatch(r"vekorv \d+\.\d+\.\d+\n", ok("--version"))
    svg = ok("plot", "samples/engine_run.dat:Speed", "-o", "-")
    root = ET.fromstring(svg.encode("utf-8"))
    assert root.tag == "{http://www.w3.org/2000/svg}svg"


def test_a_plot_of_two_units_has_two_panels_under_one_time_axis():
    ok("plot", "samples/engine_run.dat:Speed", "samples/engine_run.dat:Torque",
       "samples/block_run.dat:Pressure A", "-o", "panels.svg")
    root = ET.parse(os.path.join(WORK, "panels.svg")).getroot()
    ns = "{http://www.w3.org/2000/svg}"
    panels = [g for g in root.iter(ns + "g") if g.get("class") == "panel"]
    assert [p.get("data-unit") for p in panels] == ["1/min", "Nm", ""]
    xlabels = [t for t in root.iter(ns + "text") if t.get("class") == "xlabel"]
    assert len(xlabels) == 1
    # The labels of one axis share one form: all with an exponent or none.
    for panel in panels:
        ticks = [t.text for t in panel.iter(ns + "text") if t.get("class") == "ytick"]
        assert len({("e" in t, len(t.split(".")[1]) if "." in t else 0) for t in ticks}) == 1, ticks


def test_info_shows_an_unset_minimum_as_undefined():
    attrs = {a["name"]: a["values"] for a in ok_json("info", "samples/engine_run.dat:Torque")["attributes"]}
    assert attrs["minimum"] == [None] and attrs["maximum"] == [None]


AS_WRITTEN = "(as the header writes it; no time format, key 110)"


def test_a_date_without_key_110_is_shown_as_the_header_writes_it():
    p = subprocess.run(EMULATOR + [os.environ["VEKORV_FIXTURES"], "dates", "--dates"], cwd=WORK,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert p.returncode == 0, p.stderr
    # (measurement, attribute, text line, JSON value, the header's own text)
    cases = [
        ("written", "date", "17.03.2021 " + AS_WRITTEN, "17.03.2021", True),
        ("written", "HdDate", "17.03.2021 " + AS_WRITTEN, "17.03.2021", True),
        ("written", "time", "12:34:56 " + AS_WRITTEN, "12:34:56", True),
        ("written", "HdTime", "12:34:56 " + AS_WRITTEN, "12:34:56", True),
        # With key 110 the dates read from the texts, as before.
        ("formatted", "date", "2021-03-17 00:00:00", "2021-03-17 00:00:00", False),
        ("formatted", "time", "12:34:56", "12:34:56", False),
    ]
    for name, attribute, line, value, written in cases:
        target = f"dates/{name}.dat:"
        text = ok("info", target)
        assert re.search(rf"^  {attribute} +DT_DATE +{re.escape(line)}$", text, re.M), text
        attrs = {a["name"]: a for a in ok_json("info", target)["attributes"]}
        assert attrs[attribute]["type"] == "DT_DATE"
        assert attrs[attribute]["values"] == [value]
        assert attrs[attribute].get("header_text", False) is written
    # The catalogue: the date read from the texts in their common form, the texts and where
    # the date came from beside it, in JSON, CSV and the text table.
    rows = {r["path"]: r for r in ok_json("catalog", "dates")["rows"]}
    assert {k: rows["written.dat"][k] for k in ("date", "date_text", "date_source")} == {
        "date": "2021-03-17 12:34:56", "date_text": "17.03.2021 12:34:56",
        "date_source": "common form"}
    assert {k: rows["formatted.dat"][k] for k in ("date", "date_text", "date_source")} == {
        "date": "2021-03-17 12:34:56", "date_text": None, "date_source": "format"}
    table = ok("catalog", "dates")
    assert re.search(r"^written\.dat .* 2021-03-17 12:34:56 \(common form\) +Written$", table,
                     re.M), table
    dates = {r["path"]: (r["date"], r["date_source"])
             for r in csv.DictReader(io.StringIO(ok("catalog", "--csv", "dates")))}
    assert dates == {"formatted.dat": ("2021-03-17 12:34:56", "format"),
                     "written.dat": ("2021-03-17 12:34:56", "common form")}


# ---- links and locked folders ----

def test_a_folder_that_links_back_is_shown_once_and_not_entered():
    if EMULATOR:
        loop = "loop"
        p = subprocess.run(EMULATOR + [os.environ["VEKORV_FIXTURES"], loop, "--loop"], cwd=WORK,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        assert p.returncode == 0, p.stderr
    else:
        loop = os.path.join(WORK, "loop")
        shutil.rmtree(loop, ignore_errors=True)
        os.makedirs(os.path.join(loop, "sub"))
        os.symlink(".", os.path.join(loop, "a"))
        os.symlink(".", os.path.join(loop, "b"))
        os.symlink("..", os.path.join(loop, "sub", "up"))
        shutil.copy(os.path.join(WORK, "fixtures", "sub", "inner.dat"), loop)
    code, out, err = run("tree", loop)
    assert code == 0, err
    backs = [l for l in out.splitlines() if "(link back to " in l]
    assert len(backs) == (1 if EMULATOR else 3), out
    assert len(out.splitlines()) < 20, out
    if not EMULATOR:
        assert "inner.dat" in out and out.count("inner.dat") == 1, out
        assert slashes(ok("tree", loop, "--depth", "1")).splitlines()[1:3] == [
            "  a/  (link back to " + slashes(loop) + ")", "  b/  (link back to " + slashes(loop) + ")"]


def as_nobody():
    """The command prefix that runs the program without the rights of root; None when the
    tests cannot drop them (and a locked folder cannot be made for the program)."""
    if EMULATOR or not hasattr(os, "geteuid"):
        return None  # the emulator keeps its own prefix for one user: no locked folders there
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    return [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if setpriv else None


def test_locked_folders_and_files_are_named_and_make_the_exit_code_1():
    prefix = as_nobody()
    if prefix is None:
        pytest.skip("no way to run the program without the rights to read a locked folder")
    top = os.path.join(WORK, "locks")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(os.path.join(top, "open"))
    os.makedirs(os.path.join(top, "closed", "inside"))
    for name in ("engine_run.dat", "engine_run_speed.r32", "engine_run_torque.i16"):
        shutil.copy(os.path.join(WORK, "samples", name), os.path.join(top, "open", name))
    shutil.copy(os.path.join(WORK, "fixtures", "sub", "inner.dat"), os.path.join(top, "open", "inner.dat"))
    os.chmod(os.path.join(top, "closed"), 0)
    os.chmod(os.path.join(top, "open", "engine_run_torque.i16"), 0)
    os.chmod(os.path.join(top, "open", "inner.dat"), 0)

    def locked_run(*args):
        p = subprocess.run(prefix + [VEKORV] + list(args), cwd=top, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    try:
        code, out, err = locked_run("tree", top)
        assert code == 1, (out, err)
        assert "  closed/  (cannot read: permission denied)" in out.splitlines(), out
        assert "inside" not in out
        assert re.search(r"open/engine_run\.dat: cannot read \"measurements\" \(code 62: .*\): "
                         r"engine_run\.dat: data file .*engine_run_torque\.i16: Permission denied", out), out
        assert re.search(r"open/inner\.dat: cannot read \"measurements\" \(code 62: .*\): "
                         r"inner\.dat: Permission denied\)", out), out
        code, out, err = locked_run("info", "open/inner.dat:")
        assert (code, err) == (1, "vekorv: open/inner.dat: permission denied\n")
        code, out, err = locked_run("tree", "closed")
        assert (code, err) == (1, "vekorv: closed: permission denied\n")
        code, out, err = locked_run("--json", "tree", os.path.join(top, "closed", "inside"))
        assert code == 1 and "permission denied" in err
    finally:
        os.chmod(os.path.join(top, "closed"), 0o755)
