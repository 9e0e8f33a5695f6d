"""The Python side of bench_archive: prints "seconds: S", the best of a few runs.

    bench_archive.py PYTHON_DIR LIBRARY_DIR catalog FOLDER RUNS
        vekorv.catalog of every measurement below FOLDER
    bench_archive.py PYTHON_DIR LIBRARY_DIR open FOLDER RUNS
        opening every measurement below FOLDER in one tree, by its file key as a worker of
        vekorv.dask opens it, and by its path; prints "sample key S" and "sample path S" per run
    bench_archive.py PYTHON_DIR LIBRARY_DIR query INDEX RUNS
        vekorv.query of one day's "Torque" rows from an index file; "sample query S" per run
    bench_archive.py PYTHON_DIR LIBRARY_DIR max FOLDER RUNS WORKERS
        the maximum of the channel "Torque" of every measurement below FOLDER, through
        vekorv.dask.map_measurements on a LocalCluster of WORKERS worker processes (one thread
        each); the cluster's start and a first run that opens each worker's driver and brings
        the data files into the page cache are not timed
"""
import os
import sys
import time


def best(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        check = work()
        times.append(time.perf_counter() - start)
    return min(times), check


def torque_max(m):
    return float(m.channels["Torque"].values().max())


def main():
    python_dir, library_dir, mode, folder, runs = sys.argv[1:6]
    sys.path.insert(0, python_dir)
    os.environ["VEKORV_LIBRARY_DIR"] = library_dir
    os.environ["PYTHONPATH"] = python_dir + os.pathsep + os.environ.get("PYTHONPATH", "")
    import vekorv

    runs = int(runs)
    if mode == "open":
        import gc

        from vekorv import _catalog
        from vekorv._opener import Opener

        cat = vekorv.catalog([folder])
        cat = cat[cat.error.isna()].drop_duplicates("path")
        keys, paths = cat.file_key.tolist(), [os.path.join(folder, p) for p in cat.path]
        # A tree keeps every measurement it opened, with its data files: the measurements are
        # opened a share of the process's open files at a time, each share in a tree of its
        # own on both sides (its opening and closing not timed), as a worker goes on in a new
        # tree.
        share = max(1, _catalog.open_file_budget() // 3)
        for _ in range(runs):
            by_key = by_path = 0.0
            for first in range(0, len(keys), share):
                with vekorv.open([folder]) as tree:
                    opener = Opener(tree)
                    start = time.perf_counter()
                    for k in keys[first:first + share]:
                        opener.entry(k).measurement()
                    by_key += time.perf_counter() - start
                    opener.close()
                gc.collect()
                with vekorv.open([folder]) as tree:
                    start = time.perf_counter()
                    for p in paths[first:first + share]:
                        tree.measurement(p)
                    by_path += time.perf_counter() - start
                gc.collect()
            print("sample key %.6f" % by_key)
            print("sample path %.6f" % by_path)
        print("opened %d measurements" % len(keys))
        return
    if mode == "query":
        import warnings

        warnings.simplefilter("ignore")
        vekorv.query(folder, channel="Torque", date_from="2026-01-05", date_to="2026-01-06")
        for _ in range(runs):
            start = time.perf_counter()
            rows = vekorv.query(folder, channel="Torque", date_from="2026-01-05",
                                date_to="2026-01-06")
            print("sample query %.6f" % (time.perf_counter() - start))
        print("query: %d rows" % len(rows))
        return
    if mode == "catalog":
        vekorv.catalog([folder])  # loads the library; the headers come from the page cache
        seconds, cat = best(runs, lambda: vekorv.catalog([folder]))
        print("catalog: %d rows" % len(cat))
    else:
        from distributed import Client, LocalCluster

        import vekorv.dask

        workers = int(sys.argv[6])
        cat = vekorv.catalog([folder])
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None, silence_logs=40) as cluster:
            with Client(cluster) as client:
                client.wait_for_workers(workers)
                vekorv.dask.map_measurements(torque_max, cat, client=client)
                seconds, results = best(
                    runs, lambda: vekorv.dask.map_measurements(torque_max, cat, client=client))
        bad = [r.error for r in results if not r.ok]
        if bad:
            print("failed: %s" % bad[0])
            sys.exit(1)
        print("max over %d measurements with %d workers: %g" % (
            len(results), workers, max(r.value for r in results)))
    print("seconds: %.6f" % seconds)


if __name__ == "__main__":
    main()
