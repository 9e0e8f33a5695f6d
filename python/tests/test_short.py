"""A data file that holds fewer values than the header claims: what it holds is given, with the
command-line host's warning; strict=True raises instead."""
import warnings

import numpy as np
import pytest

import vekorv

pd = pytest.importorskip("pandas")


@pytest.fixture
def short(fixtures):
    with vekorv.open([fixtures / "short"]) as tree:
        yield tree.measurement(fixtures / "short" / "short.dat")


def _line(fixtures, claimed, held, name="short"):
    folder = fixtures / name
    return ("%s:%s: the header claims %d values, the data file %s holds %d (code 65)"
            % (folder / ("%s.dat" % name), name, claimed, folder / ("%s.r64" % name), held))


# (start, count, step) and the positions of the 600 held values they give.
RANGES = [
    (0, None, 1, slice(0, 600)),
    (590, 20, 1, slice(590, 600)),
    (600, None, 1, slice(600, 600)),
    (999, None, 1, slice(600, 600)),
    (0, None, 7, slice(0, 600, 7)),
    (595, 100, 3, slice(595, 600, 3)),
]


@pytest.mark.parametrize("start,count,step,want", RANGES)
def test_values_are_what_the_file_holds_with_a_warning(short, fixtures, start, count, step,
                                                       want):
    ch = short.channels["short"]
    assert ch.length == 1000
    with pytest.warns(vekorv.VekorvWarning) as caught:
        a = ch.values(start, count, step=step)
    np.testing.assert_array_equal(a, (np.arange(600) * 0.5)[want])
    (w,) = caught
    assert str(w.message) == _line(fixtures, 1000, 600)
    assert (w.message.code, w.message.claimed, w.message.held) == (65, 1000, 600)


def test_a_range_within_what_the_file_holds_reads_without_a_warning(short):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert short.channels["short"].values(10, 5).tolist() == [5.0, 5.5, 6.0, 6.5, 7.0]


def test_strict_raises(short, fixtures):
    with pytest.raises(vekorv.VekorvError) as e:
        short.channels["short"].values(strict=True)
    assert str(e.value) == _line(fixtures, 1000, 600)
    assert e.value.code == 65
    with pytest.raises(vekorv.VekorvError):
        short.to_pandas(strict=True)


def test_to_pandas_keeps_the_frame(short):
    with pytest.warns(vekorv.VekorvWarning):
        df = short.to_pandas()
    assert list(df.columns) == ["Time", "short"] and len(df) == 1000
    assert df["short"].count() == 600 and df["short"].iloc[599] == 299.5
    assert df["Time"].iloc[999] == 9.99


def test_a_claim_of_two_to_the_31_values(fixtures, clean_host):
    # The header claims 2^31 - 1 values over 1,000 bytes: the 125 values there, and the claim
    # against what is held (code 65), not an allocation that fails (code 81).
    with vekorv.open([fixtures / "huge"]) as tree:
        ch = tree.measurement(fixtures / "huge" / "huge.dat").channels[0]
        with pytest.warns(vekorv.VekorvWarning) as caught:
            a = ch.values()
        np.testing.assert_array_equal(a, np.arange(125) * 0.5)
        assert str(caught[0].message) == _line(fixtures, 2**31 - 1, 125, "huge")
        with pytest.raises(vekorv.VekorvError) as e:
            ch.values(strict=True)
        assert e.value.code == 65
        del a
