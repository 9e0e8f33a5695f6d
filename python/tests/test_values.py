"""Channel values: every binary type and layout, ranges, missing values and the one copy."""
import gc
import math
import os

import numpy as np
import pytest

import vekorv
from conftest import UNDEFINED, expected

TYPE_CHANNELS = ["int16", "int32", "word8", "word16", "word32", "real48", "real32", "real64",
                 "twoc12", "twoc16", "masked", "scaled", "novalue", "offset", "implicit"]


@pytest.mark.parametrize("name", TYPE_CHANNELS)
def test_every_type_of_the_channel_layout(types_m, fixtures, name):
    ch = types_m.channels[name]
    a = ch.values(undefined="raw")
    assert a.dtype == np.float64 and a.shape == (37,)
    np.testing.assert_array_equal(a, expected(fixtures / "types", "types", name))


@pytest.mark.parametrize("name", ["b_real64", "b_int32", "b_word8"])
def test_interleaved_big_endian_block_layout(fixtures, name):
    with vekorv.open([fixtures / "block"]) as tree:
        ch = tree.measurement(fixtures / "block" / "block.dat").channels[name]
        np.testing.assert_array_equal(ch.values(), expected(fixtures / "block", "block", name))
        # A range inside the records reads the same values as the whole channel.
        np.testing.assert_array_equal(ch.values(5, 4),
                                      expected(fixtures / "block", "block", name)[5:9])


def test_samples_values(samples):
    i = np.arange(200)
    speed = np.array([np.float32(1500.0 + 400.0 * math.sin(k * 0.05)) for k in i], np.float64)
    torque = np.array([round(1000.0 * math.cos(k * 0.03)) for k in i], np.float64) * 0.25
    torque[57] = np.nan  # the stored -9999 is the channel's NoValue
    with vekorv.open([samples]) as tree:
        engine = tree.measurement(os.path.join(samples, "engine_run.dat"))
        np.testing.assert_array_equal(engine.channels["Time"].values(), i * 0.01)
        np.testing.assert_allclose(engine.channels["Speed"].values(), speed, rtol=1e-7)
        np.testing.assert_array_equal(engine.channels["Torque"].values(), torque)

        block = tree.measurement(os.path.join(samples, "block_run.dat"))
        j = np.arange(128)
        np.testing.assert_array_equal(block.channels["Pressure A"].values(), j * 10.0)
        np.testing.assert_array_equal(block.channels["Pressure B"].values(), 65535.0 - j * 7)
        np.testing.assert_array_equal(block.channels["Position"].values(), j * 0.125 - 3.0)

        for name in ("german_dos.dat", "german_utf16.dat"):
            m = tree.measurement(os.path.join(samples, name))
            k = np.arange(50)
            np.testing.assert_array_equal(m.channels["Zeit"].values(), k * 0.5)
            np.testing.assert_array_equal(m.channels["Weg"].values(), k * 0.2 + 10.0)


# (start, count) and the slice of the 37 values they give, or the error code.
RANGES = [
    (0, None, slice(0, 37)),
    (0, 5, slice(0, 5)),
    (30, 7, slice(30, 37)),
    (30, 100, slice(30, 37)),
    (36, 1, slice(36, 37)),
    (36, None, slice(36, 37)),
    (37, None, slice(37, 37)),
    (37, 1, slice(37, 37)),
    (5, 0, slice(5, 5)),
    (38, None, 14),
    (38, 1, 14),
    (1000, 3, 14),
]


@pytest.mark.parametrize("name", ["real64", "block", "implicit"])
@pytest.mark.parametrize("start,count,want", RANGES)
def test_ranges_at_the_ends_and_beyond(fixtures, name, start, count, want):
    folder = fixtures / ("block" if name == "block" else "types")
    with vekorv.open([folder]) as tree:
        if name == "block":
            ch = tree.measurement(folder / "block.dat").channels["b_int32"]
            all_values = expected(folder, "block", "b_int32")
        else:
            ch = tree.measurement(folder / "types.dat").channels[name]
            all_values = expected(folder, "types", name)
        if isinstance(want, int):
            with pytest.raises(vekorv.VekorvError) as e:
                ch.values(start, count)
            assert e.value.code == want
        else:
            np.testing.assert_array_equal(ch.values(start, count), all_values[want])


@pytest.mark.parametrize("args,line", [
    ((-1,), "start: a whole number from 0, not -1"),
    ((0, -2), "count: a whole number from 0, not -2"),
    ((1.5,), "start: a whole number from 0, not 1.5"),
    ((0, None, 0), "step: a whole number from 1, not 0"),
    ((0, None, -3), "step: a whole number from 1, not -3"),
    ((0, None, 2.0), "step: a whole number from 1, not 2.0"),
    ((0, None, True), "step: a whole number from 1, not True"),
])
def test_ranges_that_are_refused(types_m, args, line):
    ch = types_m.channels["real64"]
    start, count, step = (args + (0, None, 1)[len(args):])
    with pytest.raises(ValueError) as e:
        ch.values(start, count, step=step)
    assert str(e.value) == line


# (start, count, step): every step-th value of the count values from start, cut at the end.
STEPS = [(0, None, 2), (1, None, 3), (0, 5, 4), (5, 100, 7), (36, None, 5), (0, None, 37),
         (0, None, 100), (37, None, 2), (10, 0, 3), (2, 3, 1)]


@pytest.mark.parametrize("name", ["real64", "block", "implicit", "novalue"])
@pytest.mark.parametrize("start,count,step", STEPS)
@pytest.mark.parametrize("piece", [None, 4])
def test_every_nth_value(fixtures, monkeypatch, name, start, count, step, piece):
    if piece:  # the reads of a long channel, in pieces of a few values
        monkeypatch.setattr(vekorv._channel, "_STEP_PIECE", piece)
    folder = fixtures / ("block" if name == "block" else "types")
    with vekorv.open([folder]) as tree:
        if name == "block":
            ch = tree.measurement(folder / "block.dat").channels["b_int32"]
            all_values = expected(folder, "block", "b_int32")
        else:
            ch = tree.measurement(folder / "types.dat").channels[name]
            all_values = expected(folder, "types", name)
        want = all_values[start:None if count is None else start + count:step]
        got = ch.values(start, count, step=step, undefined="raw")
        np.testing.assert_array_equal(got, want)
        assert got.flags.c_contiguous


@pytest.mark.parametrize("undefined,fill", [
    ("nan", np.nan), ("raw", UNDEFINED), (None, UNDEFINED), ("RAW", UNDEFINED), (-1.0, -1.0),
    (0, 0.0), (np.float32(2.5), 2.5)])
def test_undefined_values_mapped(types_m, fixtures, undefined, fill):
    want = expected(fixtures / "types", "types", "novalue")
    missing = want == UNDEFINED
    assert missing.sum() == 3
    want = np.where(missing, fill, want)
    a = types_m.channels["novalue"].values(undefined=undefined)
    assert type(a) is np.ndarray
    np.testing.assert_array_equal(a, want)
    # A range keeps its own positions straight.
    np.testing.assert_array_equal(types_m.channels["novalue"].values(9, 3, undefined=undefined),
                                  want[9:12])


def test_undefined_values_are_nan_by_default(types_m, fixtures):
    want = expected(fixtures / "types", "types", "novalue")
    a = types_m.channels["novalue"].values()
    assert np.isnan(a).tolist() == (want == UNDEFINED).tolist()
    # The mean of a channel with gaps is a mean of what is there, not 1e+299.
    assert np.nanmean(a) == want[want != UNDEFINED].mean()


def test_undefined_values_masked(types_m, fixtures):
    want = expected(fixtures / "types", "types", "novalue")
    missing = want == UNDEFINED
    a = types_m.channels["novalue"].values(undefined="mask")
    assert isinstance(a, np.ma.MaskedArray)
    assert a.mask.tolist() == missing.tolist()
    assert a.mean() == want[~missing].mean()
    np.testing.assert_array_equal(a.compressed(), want[~missing])
    # A channel without missing values is a masked array with nothing masked.
    b = types_m.channels["real64"].values(undefined="mask")
    assert isinstance(b, np.ma.MaskedArray) and not b.mask.any()


@pytest.mark.parametrize("undefined", ["mask ", "zero", "1.5", True, [1.0], object()])
def test_undefined_choices_that_are_refused(types_m, undefined):
    with pytest.raises(ValueError) as e:
        types_m.channels["novalue"].values(undefined=undefined)
    assert str(e.value).startswith('undefined: "nan", "raw", "mask" or a number, not ')


@pytest.mark.parametrize("novalue", [float("nan"), -5.0])
def test_novalue_default_replaces_the_undefined_value(fixtures, novalue):
    want = expected(fixtures / "types", "types", "novalue")
    missing = want == UNDEFINED
    with vekorv.open([fixtures / "types"], novalue=novalue) as tree:
        m = tree.measurement(fixtures / "types" / "types.dat")
        a = m.channels["novalue"].values(undefined="raw")
        np.testing.assert_array_equal(a, np.where(missing, novalue, want))
        # "nan" and "mask" find the missing values by the tree's own undefined value.
        b = m.channels["novalue"].values()
        assert np.isnan(b).tolist() == missing.tolist()
        assert m.channels["novalue"].values(undefined="mask").mask.tolist() == missing.tolist()


def test_values_use_the_host_array_without_a_copy(clean_host, types_m):
    ch = types_m.channels["real64"]
    ch.values()  # the value sequence's reference is made once
    gc.collect()
    before = vekorv.host_counts()["arrays"]
    a = ch.values()
    b = a[2:10]
    # The host's array is the array's memory, and it lives exactly as long as the arrays over it.
    assert not a.flags.owndata
    assert vekorv.host_counts()["arrays"] == before + 1
    del a
    gc.collect()
    assert vekorv.host_counts()["arrays"] == before + 1
    assert b[0] == ch.values(2, 1)[0]
    del b
    gc.collect()
    assert vekorv.host_counts()["arrays"] == before


def test_arrays_outlive_their_tree(fixtures, clean_host):
    with vekorv.open([fixtures / "types"]) as tree:
        a = tree.measurement(fixtures / "types" / "types.dat").channels["int32"].values()
    np.testing.assert_array_equal(a, expected(fixtures / "types", "types", "int32"))
    del a


def test_channel_as_numpy_array(types_m, fixtures):
    np.testing.assert_array_equal(np.asarray(types_m.channels["word8"]),
                                  expected(fixtures / "types", "types", "word8"))


def test_threads_reading_at_once(clean_host, fixtures):
    import threading

    names = ["int16", "real48", "block", "implicit"]
    errors, results = [], {}

    def work(k):
        try:
            name = names[k % len(names)]
            folder = fixtures / ("block" if name == "block" else "types")
            with vekorv.open([folder]) as tree:
                m = tree.measurement(folder / ("block.dat" if name == "block" else "types.dat"))
                ch = m.channels["b_int32" if name == "block" else name]
                results[k] = [ch.values(i % 30, 7).sum() for i in range(300)]
        except Exception as e:  # reported below, in the test's own thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for k, sums in results.items():
        assert sums == results[k % len(names)]
    gc.collect()
