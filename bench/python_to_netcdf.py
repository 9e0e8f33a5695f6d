#!/usr/bin/python3
"""The Python side of bench_python_netcdf: Tree.to_netcdf of a folder, in one process that
writes once for every line "go" on standard input.

  python_to_netcdf.py PACKAGE_DIR LIBRARY_DIR FOLDER OUT

The modules are imported and one write is made before the first line is read (untimed, as
the tool's side makes one export first); then for each "go" a tree is opened over FOLDER and
every measurement is written into OUT, a group each, and "seconds: S groups: N" is printed.
"""
import sys
import time


def write(vekorv, libdir, folder, out):
    start = time.perf_counter()
    with vekorv.open([folder], library_dir=libdir) as tree:
        groups = tree.to_netcdf(out, errors="raise")
    return time.perf_counter() - start, len(groups)


def main(argv):
    package, libdir, folder, out = argv[1:5]
    sys.path.insert(0, package)
    import vekorv

    try:
        import dask.array  # noqa: F401
    except ImportError:
        pass
    write(vekorv, libdir, folder, out)
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() != "go":
            break
        seconds, groups = write(vekorv, libdir, folder, out)
        print("seconds: %.6f groups: %d" % (seconds, groups), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
