#!/usr/bin/python3
"""The Python side of bench_python: ch.values() through the package against numpy.fromfile.

  bench_python_values.py PACKAGE_DIR LIBRARY_DIR HEADER DATA COUNT RUNS

Runs four reads RUNS times, interleaved, and prints the seconds of each run:
  "values: S"       ch.values(undefined="raw"): the driver's array as it comes;
  "fromfile: S"     numpy.fromfile of the data file's bytes as they lie;
  "values_nan: S"   ch.values(): NaN where the channel has no value;
  "fromfile_nan: S" numpy.fromfile, then NaN where the value is the channel's NoValue: the array
                    numpy gives a user who wants what values() gives;
  "engine: S"       xr.open_dataset(HEADER, engine="vekorv") and .load(): the same values (NaN
                    where undefined) through the package's xarray engine, the dataset's own tree
                    opened and closed within the time;
and a "check" line that keeps the work from being skipped.
"""
import os
import sys
import time


def main(argv):
    package, libdir, header, data, count, runs = argv[1:7]
    count, runs = int(count), int(runs)
    sys.path.insert(0, package)
    # The build's note of the package's entry points (the xarray engine), beside its bin/.
    meta = os.path.join(libdir, "..", "python", "meta")
    if os.path.isdir(meta):
        sys.path.insert(0, meta)
    import numpy as np
    import xarray as xr

    import vekorv

    with vekorv.open([header], library_dir=libdir) as tree:
        ch = tree.measurement(header).channels[0]
        a = ch.values()  # every reference on the way to the values is made once, untimed
        if a.shape != (count,):
            print("got %d values, not %d" % (a.size, count), file=sys.stderr)
            return 1
        del a
        with xr.open_dataset(header, engine="vekorv", library_dir=libdir) as ds:
            ds.load()  # the modules of xarray and of the engine are imported, untimed
        # Once more each, untimed: the first large array after the engine's tree gave its memory
        # back can wait for the kernel to make huge pages again (10 to 150 ms, at random).
        del ds
        ch.values(undefined="raw")
        np.fromfile(data, dtype="<f8", count=count)
        novalue = ch.get("novalue")
        check = 0.0
        for _ in range(runs):
            start = time.perf_counter()
            a = ch.values(undefined="raw")
            print("values: %.9f" % (time.perf_counter() - start))
            check += float(a[count // 2])
            del a
            start = time.perf_counter()
            b = np.fromfile(data, dtype="<f8", count=count)
            print("fromfile: %.9f" % (time.perf_counter() - start))
            check += float(b[count // 2])
            del b
            start = time.perf_counter()
            a = ch.values()
            print("values_nan: %.9f" % (time.perf_counter() - start))
            check += float(a[count // 2])
            del a
            start = time.perf_counter()
            b = np.fromfile(data, dtype="<f8", count=count)
            np.putmask(b, b == novalue, np.nan)
            print("fromfile_nan: %.9f" % (time.perf_counter() - start))
            check += float(b[count // 2])
            del b
            start = time.perf_counter()
            with xr.open_dataset(header, engine="vekorv", library_dir=libdir) as ds:
                ds.load()
                print("engine: %.9f" % (time.perf_counter() - start))
                check += float(ds["values"].values[count // 2])
            del ds
        print("check: %r" % check)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
