"""Every attribute the driver gives for measurements, channels, comments and file entries."""
import datetime
import os

import pytest

import vekorv


def test_measurement_attributes(types_m, fixtures):
    path = str(fixtures / "types" / "types.dat")
    a = types_m.attributes
    want = {
        "id": types_m.id,
        "name": "types",
        "description": "Every type",
        "filename": path,
        "origin_keyword": "WINDOWS",
        "revision_number": 110,
        "time_format": "#dd.mm.yyyy hh:nn:ss",
        "novalue": 9.9e37,
        "byte_order": "High -> Low",
        "font_name": "Courier",
        "font_size": 10,
        "prop_font_name": "Arial",
        "prop_font_size": 12,
        "addtxt1": "add one",
        "addtxt2": "add two",
        "addtxt3": "add three",
        "addtxt4": "add four",
        "title": "Every type",
        "author": "Fixture writer",
        "date": datetime.datetime(2026, 12, 22),
        "time": datetime.timedelta(hours=9, minutes=30, seconds=15),
    }
    assert a == want
    assert types_m.path == path
    assert types_m.title == "Every type"
    assert types_m.author == "Fixture writer"
    assert types_m.date == datetime.datetime(2026, 12, 22, 9, 30, 15)
    # The header keys answer under their own names too.
    assert types_m.get("HdTitle") == "Every type"
    assert types_m.get("HdByteOrder") == "High -> Low"


def test_channel_attributes(types_m, fixtures):
    ch = types_m.channels["scaled"]
    want = {
        "name": "scaled",
        "id": ch.id,
        "description": "Scaled torque",
        "unit_string": "Nm",
        "filename": str(fixtures / "types" / "types_scaled.bin"),
        "storage_mode": "CHANNEL",
        "bitmask": -1,
        "no_of_values": 37,
        "pointer_1st_val": 0,
        "local_ascii_pointer": 0,
        "separator_char": ";",
        "decimal_char": ",",
        "exponent_char": "E",
        "novalues": "no",
        "monotone": "increasing",
        "novalue": 9.9e37,
        "display": "time",
        "minimum": -65.0,
        "maximum": 89.0,
        "rank": 0,
        "datatype": "DT_DOUBLE",
        "channelnumber": 12,
        "chndatatype": "INT16",
        "ChnAttrInt1": 11, "ChnAttrInt2": 12, "ChnAttrInt3": 13, "ChnAttrInt4": 14,
        "ChnAttrInt5": 15,
        "ChnAttrTxt1": "text one", "ChnAttrTxt2": "text two",
        "ChnAttrVal1": 1.5, "ChnAttrVal2": 2.5, "ChnAttrVal3": 3.5, "ChnAttrVal4": 4.5,
        "ChnAttrVal5": 5.5, "ChnAttrVal6": 6.5,
    }
    got = ch.attributes
    # The stride of a CHANNEL-layout channel is the driver's to derive; every other value is
    # the header's.
    assert isinstance(got.pop("offset_for_block"), int)
    assert got == want
    assert (ch.name, ch.number, ch.unit, ch.length, ch.description) == (
        "scaled", 11, "Nm", 37, "Scaled torque")
    assert ch.datatype == "INT16" and not ch.implicit and ch.generation is None
    assert ch.get("ChnDim") == "Nm"


def test_channel_without_the_optional_keys(types_m):
    a = types_m.channels["int16"].attributes
    for absent in ("separator_char", "decimal_char", "exponent_char"):
        assert absent not in a
    assert a["novalues"] == "not_calculated"
    assert a["monotone"] == "not_calculated"
    assert a["display"] == "numeric"
    assert a["bitmask"] == -1
    assert types_m.channels["masked"].attributes["bitmask"] == 4095


def test_block_layout_attributes(fixtures):
    with vekorv.open([fixtures / "block"]) as tree:
        m = tree.measurement(fixtures / "block" / "block.dat")
        rows = [(c.name, c.get("storage_mode"), c.get("pointer_1st_val"),
                 c.get("offset_for_block"), c.datatype) for c in m.channels]
        assert rows == [("b_real64", "BLOCK", 0, 16, "REAL64"),
                        ("b_int32", "BLOCK", 2, 16, "INT32"),
                        ("b_word8", "BLOCK", 12, 16, "WORD8")]
        assert m.get("byte_order") == "Low -> High"


def test_implicit_channel(types_m):
    ch = types_m.channels["implicit"]
    assert ch.implicit and ch.datatype is None
    assert ch.generation == (5.0, 0.125)
    assert ch.unit == "s" and ch.length == 37


def test_channels_by_number_and_by_name(types_m):
    chs = types_m.channels
    assert len(chs) == 15
    assert chs.names()[:3] == ["int16", "int32", "word8"]
    assert chs[0] == chs["int16"] and chs[-1] == chs["implicit"]
    assert [c.number for c in chs] == list(range(15))
    assert "real48" in chs and "torque" not in chs
    with pytest.raises(KeyError) as e:
        chs["torque"]
    assert isinstance(e.value, vekorv.VekorvError)
    assert str(e.value) == (
        "%s:torque: no such channel (the measurement has 15: int16, int32, word8, word16, "
        "word32, real48, real32, real64, twoc12, twoc16, masked, scaled, ...)" % types_m.path)
    with pytest.raises(IndexError):
        chs[15]


def test_comments(types_m):
    got = [(c.index, c.name, c.text) for c in types_m.comments]
    assert got == [(1, "Name one", "First comment"), (2, "", "Second comment")]


def test_header_texts_in_other_code_pages(samples):
    with vekorv.open([samples]) as tree:
        for name in ("german_dos.dat", "german_utf16.dat"):
            m = tree.measurement(os.path.join(samples, name))
            assert m.title == "Pr\u00fcfstand Messung"
            assert m.author == "M\u00fcller"
            assert m.channels.names() == ["Zeit", "Weg"]


def test_file_entry_attributes(fixtures):
    path = fixtures / "types" / "types.dat"
    with vekorv.open([(fixtures, "Fixtures")]) as tree:
        (root,) = tree.roots
        assert root.entity == "rootdir" and root.name == "Fixtures"
        assert root.path == str(fixtures)
        f = tree.entry(path)
        a = f.attributes
        assert (f.entity, f.name, f.path, f.size) == ("file", "types.dat", str(path),
                                                      os.path.getsize(path))
        assert a["name"] == "types.dat" and a["fullpath"] == str(path)
        assert len(a["attributes"]) == 8 and a["attributes"][0] == "-"
        assert isinstance(a["modified"], datetime.datetime)
        assert f.parent.name == "types" and f.parent.parent == root
        assert [c.name for c in root.children()] == [
            "bad", "block", "broken", "huge", "missing", "refresh", "short", "text", "types"]
        assert [e.name for e in f.parent.files()] == ["types.dat"]


def test_reprs_show_what_matters(types_m):
    ch = types_m.channels["scaled"]
    assert repr(ch) == "<vekorv.Channel 11 'scaled' [Nm] INT16, 37 values>"
    assert "implicit" in repr(types_m.channels["implicit"])
    r = repr(types_m)
    assert r.startswith("<vekorv.Measurement 'Every type' 2026-12-22 09:30:15 from ")
    assert "15 channels: int16 [u_int16], int32 [u_int32]," in r
    assert "scaled [Nm]" in r and "implicit [s]>" in r


@pytest.mark.parametrize("seconds,fraction,want", [
    (62167132800.0, 0.0, datetime.datetime(1970, 1, 1)),
    (63118958400.0, 0.25, datetime.datetime(2000, 2, 29, 12, 0, 0, 250000)),
    (50522659200.0, 0.0, datetime.datetime(1601, 1, 1)),
    (365 * 86400.0, 0.0, datetime.datetime(1, 1, 1)),
    (0.0, 0.0, None),
    # A time read without a date lies in the year before year 1: a time since midnight.
    (34215.0, 0.0, datetime.timedelta(hours=9, minutes=30, seconds=15)),
])
def test_dates_of_the_driver(seconds, fraction, want):
    assert vekorv.date_of(seconds, fraction) == want
