#!/usr/bin/python3
"""The numpy way of reading INT16 channel data, timed by itself, as a yardstick for the reader.

  numpy_int16.py scaled PATH COUNT FACTOR OFFSET LOW HIGH UNDEFINED
      fromfile of COUNT little-endian int16 values, astype(float64), multiply-add, and the
      values in [LOW, HIGH] replaced by UNDEFINED.
  numpy_int16.py column PATH RECORDS CHANNELS COLUMN [FACTOR OFFSET LOW HIGH UNDEFINED]
      one column of a file of RECORDS records of CHANNELS interleaved int16 values, through a
      memmap, astype(float64); with the five numbers also scaled (when FACTOR and OFFSET are not
      1 and 0) and the values in [LOW, HIGH] replaced by UNDEFINED, the work a reader does.

Prints "seconds: S", the best of several runs (YARDSTICK_RUNS, default 5), and "check: C", a sum that keeps the work from
being skipped.
"""
import os
import sys
import time

import numpy as np

RUNS = int(os.environ.get("YARDSTICK_RUNS", "5"))


def scaled(path, count, factor, offset, low, high, undefined):
    values = np.fromfile(path, dtype="<i2", count=count).astype(np.float64)
    values = values * factor + offset
    values[(values >= low) & (values <= high)] = undefined
    return values


def column(path, records, channels, col, band=None):
    matrix = np.memmap(path, dtype="<i2", mode="r", shape=(records, channels))
    values = matrix[:, col].astype(np.float64)
    if band is not None:
        factor, offset, low, high, undefined = band
        if factor != 1.0 or offset != 0.0:
            values = values * factor + offset
        values[(values >= low) & (values <= high)] = undefined
    return values


def main(argv):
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
