"""How a text of the driver becomes Unicode: valid UTF-8 as UTF-8, anything else as
Windows-1252, the same rule as the command-line host's, for every text the package shows."""
import os
import shutil

import pytest

import vekorv

# (bytes from the driver, the text shown)
CASES = [
    (b"", ""),
    (b"plain ASCII", "plain ASCII"),
    ("Prüfstand Größe".encode("utf-8"), "Prüfstand Größe"),
    ("Prüfstand Größe".encode("cp1252"), "Prüfstand Größe"),
    ("µm °C".encode("utf-8"), "µm °C"),
    (b"\xb5m \xb0C", "µm °C"),
    (b"\x80 \x93quoted\x94 \x9e", "€ “quoted” ž"),
    # The five bytes Windows-1252 leaves undefined stand for the control characters of their
    # number.
    (b"\x81\x8d\x8f\x90\x9d", "\x81\x8d\x8f\x90\x9d"),
    (b"a\x81b", "a\x81b"),
    # One byte that is no UTF-8 makes the whole text Windows-1252.
    ("ü".encode("utf-8") + b" and \xfc", "Ã¼ and ü"),
    (b"cut \xc3", "cut Ã"),
    (b"\xc0\xaf", "À¯"),  # an overlong form is no UTF-8
    (b"\xed\xa0\x80", "í\xa0€"),  # nor is a surrogate
    ("Weg 🚗".encode("utf-8"), "Weg 🚗"),
]


@pytest.mark.parametrize("data,want", CASES)
def test_text_rule(data, want):
    assert vekorv.text(data) == want


def test_shared_fixture_reads_alike_in_both_encodings(fixtures):
    folder = fixtures / "text"
    with vekorv.open([folder]) as tree:
        for name in ("utf8.dat", "cp1252.dat"):
            m = tree.measurement(folder / name)
            assert m.title == "Prüfstand Größe"
            assert m.channels.names() == ["Größe", "Temperatur"]
            assert [c.unit for c in m.channels] == ["µm", "°C"]
            ch = m.channels["Größe"]
            assert ch.values().tolist() == [0.0, 2.0, 4.0, 6.0, 8.0]
            assert repr(ch) == "<vekorv.Channel 0 'Größe' [µm] implicit, 5 values>"
            assert m.to_pandas().attrs["units"] == {"Größe": "µm", "Temperatur": "°C"}
            # The key goes back as the bytes it came as and finds the same channel.
            assert tree.resolve(ch.key()) == ch


def test_undefined_bytes_of_a_header(fixtures):
    folder = fixtures / "text"
    with vekorv.open([folder]) as tree:
        ch = tree.measurement(folder / "undefined.dat").channels[0]
        assert ch.name == "x\x81\x8d\x8f\x90\x9dy"
        assert ch.unit == "€"
        assert "x\x81\x8d\x8f\x90\x9dy" in tree.measurement(folder / "undefined.dat").channels


def test_a_folder_name_that_is_no_utf8(fixtures, tmp_path):
    # A Linux file name in Windows-1252 bytes is shown by the rule, and still reaches the
    # driver as the bytes it has on disk.
    odd = os.path.join(os.fsencode(tmp_path), b"Gr\xf6\xdfe")
    shutil.copytree(os.fsencode(fixtures / "types"), odd)
    with vekorv.open([tmp_path]) as tree:
        (folder,) = tree.roots[0].children()
        assert folder.name == "Größe"
        assert folder.name.raw == b"Gr\xf6\xdfe"
        m = tree.measurement(os.path.join(odd, b"types.dat"))
        assert m.path == "%s/Größe/types.dat" % tmp_path
        ch = m.channels["real64"]
        back = tree.resolve(ch.key())
        assert back == ch and back.values().size == 37


def test_a_driver_text_crosses_to_another_process_as_its_bytes(fixtures, tmp_path):
    # A key or name of a Windows-1252 folder, pickled as a task of a worker pool carries it,
    # comes back as the same text with the same bytes, and still finds its channel.
    import pickle
    odd = os.path.join(os.fsencode(tmp_path), b"Gr\xf6\xdfe")
    shutil.copytree(os.fsencode(fixtures / "types"), odd)
    with vekorv.open([tmp_path]) as tree:
        (folder,) = tree.roots[0].children()
        key = tree.measurement(os.path.join(odd, b"types.dat")).channels["real64"].key()
        for value in (folder.name, key):
            back = pickle.loads(pickle.dumps(value))
            assert (back, back.raw) == (value, value.raw)
        assert tree.resolve(pickle.loads(pickle.dumps(key))).values().size == 37
