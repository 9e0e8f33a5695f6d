#!/usr/bin/python3
"""The numpy way of reading INT16 channel data, timed by itself, as a yardstick for the reader.

  numpy_int16.py scaled PATH COUNT FACTOR OFFSET LOW HIGH UNDEFINED
      COUNT little-endian int16 values of a memmap of the file, multiplied into a fresh float64
      array, the offset added in place, and the values in [LOW, HIGH] replaced by UNDEFINED.
  numpy_int16.py column PATH RECORDS CHANNELS COLUMN [FACTOR OFFSET LOW HIGH UNDEFINED]
      one column of a file of RECORDS records of CHANNELS interleaved int16 values, through a
      memmap, astype(float64); with the five numbers also scaled (when FACTOR and OFFSET are not
      1 and 0) and the values in [LOW, HIGH] replaced by UNDEFINED, the work a reader does.

The code is the leanest a user would write for the same array, and the fastest of the ways
tried: the file mapped rather than read into an int16 array first (fromfile and astype take a
fifth longer), the conversion to float64 fused with the multiplication (dtype=), every later
step in place (out=), and the band costs one comparison pass when one of its ends lies beyond
every value an int16 can give after scaling (as with a NoValue at the type's smallest value),
none when the whole band does.

Without --serve: prints "seconds: S", the best of several runs (YARDSTICK_RUNS, default 5), and
"check: C", a sum that keeps the work from being skipped. With --serve (as the first argument):
does the work once for every line read from standard input and answers each with its
"seconds: S", so that a benchmark can interleave single calls of numpy with its own. Each
timed call includes making the fresh output array and giving it back, as a call of the reader
through a host does.
"""
import os
import sys
import time

import numpy as np

RUNS = int(os.environ.get("YARDSTICK_RUNS", "5"))
INT16_LOWEST, INT16_HIGHEST = -32768, 32767


def band_mask(values, factor, offset, low, high):
    """The comparison of values with [low, high] in one pass where one suffices: None when no
    int16 value can fall into the band, else a boolean array."""
    ends = (INT16_LOWEST * factor + offset, INT16_HIGHEST * factor + offset)
    lowest, highest = min(ends), max(ends)
    if high < lowest or low > highest:
        return None
    if low <= lowest:
        return np.less_equal(values, high)
    if high >= highest:
        return np.greater_equal(values, low)
    mask = np.greater_equal(values, low)
    mask &= values <= high
    return mask


def finish(raw, factor, offset, low, high, undefined):
    """The int16 values raw as a fresh float64 array, scaled and banded."""
    if factor != 1.0:
        values = np.multiply(raw, factor, dtype=np.float64)
    else:
        values = raw.astype(np.float64)
    if offset != 0.0:
        np.add(values, offset, out=values)
    mask = band_mask(values, factor, offset, low, high)
    if mask is not None:
        np.copyto(values, undefined, where=mask)
    return values


def scaled(path, count, factor, offset, low, high, undefined):
    raw = np.memmap(path, dtype="<i2", mode="r", shape=(count,))
    return finish(raw, factor, offset, low, high, undefined)


def column(path, records, channels, col, band=None):
    matrix = np.memmap(path, dtype="<i2", mode="r", shape=(records, channels))
    if band is None:
        return matrix[:, col].astype(np.float64)
    return finish(matrix[:, col], *band)


def serve(work):
    for _ in sys.stdin:
        start = time.perf_counter()
        result = work()
        check = result[-1]
        del result
        seconds = time.perf_counter() - start
        print("seconds: %.9f check: %r" % (seconds, float(check)), flush=True)
    return 0


def main(argv):
    serving = len(argv) > 1 and argv[1] == "--serve"
    if serving:
        argv = argv[:1] + argv[2:]
    mode = argv[1]
    if mode == "scaled":
        path, count = argv[2], int(argv[3])
        factor, offset, low, high, undefined = (float(a) for a in argv[4:9])
        work = lambda: scaled(path, count, factor, offset, low, high, undefined)
    elif mode == "column":
        path, records, channels, col = argv[2], int(argv[3]), int(argv[4]), int(argv[5])
        band = tuple(float(a) for a in argv[6:11]) if len(argv) >= 11 else None
        work = lambda: column(path, records, channels, col, band)
    else:
        print("unknown mode " + mode, file=sys.stderr)
        return 2
    if serving:
        return serve(work)
    best = None
    check = 0.0
    for _ in range(RUNS):
        start = time.perf_counter()
        result = work()
        seconds = time.perf_counter() - start
        check = float(result[::4096].sum())
        best = seconds if best is None else min(best, seconds)
    print("seconds: %.9f" % best)
    print("check: %r" % check)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
