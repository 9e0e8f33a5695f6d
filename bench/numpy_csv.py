#!/usr/bin/python3
"""The numpy way of exporting INT16 channels to CSV, timed by itself, as the yardstick of the
command-line host's export.

  numpy_csv.py OUT FACTOR OFFSET COUNT PATH...
      fromfile of COUNT little-endian int16 values from each PATH, astype(float64), scaled, the
      columns side by side, savetxt with fmt='%.17g' and commas.

Prints "seconds: S", the best of RUNS runs.
"""
import sys
import time

import numpy as np

RUNS = 2


def export(out, factor, offset, count, paths):
    columns = [np.fromfile(p, dtype="<i2", count=count).astype(np.float64) * factor + offset
               for p in paths]
    np.savetxt(out, np.column_stack(columns), fmt="%.17g", delimiter=",")


def main(argv):
    out, factor, offset, count = argv[1], float(argv[2]), float(argv[3]), int(argv[4])
    paths = argv[5:]
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        export(out, factor, offset, count, paths)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    print("seconds: %.9f" % best)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
