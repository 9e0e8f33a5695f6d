#!/usr/bin/python3
"""The Python way of writing scaled INT16 channels as float64 arrays from memory, timed by
itself, as the yardstick of `vekorv export` into netCDF and MAT.

  xarray_export.py nc|mat OUT FACTOR OFFSET COUNT PATH...
      the arrays: fromfile of COUNT little-endian int16 values from each PATH, astype(float64),
      scaled (not timed); then, timed: nc: xarray.Dataset.to_netcdf (engine netcdf4, chunks of
      65536 values, _FillValue NaN, no compression), mat: scipy.io.savemat of one struct
      (compressed, as the export's MAT 5 is).

Prints "seconds: S", the best of YARDSTICK_RUNS runs (default 3) after one that loads the
modules.
"""
import os
import sys
import time

import numpy as np

RUNS = int(os.environ.get("YARDSTICK_RUNS", "3"))
CHUNK = 65536


def arrays(factor, offset, count, paths):
    return {"Channel %d" % (i + 1):
            np.fromfile(p, dtype="<i2", count=count).astype(np.float64) * factor + offset
            for i, p in enumerate(paths)}


def write_nc(out, columns):
    import xarray as xr

    n = len(next(iter(columns.values())))
    ds = xr.Dataset({k: (("length_%d" % n,), v) for k, v in columns.items()})
    enc = {k: {"_FillValue": np.nan, "chunksizes": (min(n, CHUNK),)} for k in columns}
    ds.to_netcdf(out, engine="netcdf4", encoding=enc)


def write_mat(out, columns):
    import scipy.io

    struct = {k.replace(" ", "_"): v.reshape(-1, 1) for k, v in columns.items()}
    scipy.io.savemat(out, {"export8": struct}, do_compression=True)


def main(argv):
    mode, out = argv[1], argv[2]
    factor, offset, count = float(argv[3]), float(argv[4]), int(argv[5])
    columns = arrays(factor, offset, count, argv[6:])
    write = write_nc if mode == "nc" else write_mat
    write(out, columns)  # the first run loads the modules
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        write(out, columns)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    print("seconds: %.9f" % best)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
