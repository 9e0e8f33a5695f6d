"""The Python side of bench_archive: prints "seconds: S", the best of a few runs.

    bench_archive.py PYTHON_DIR LIBRARY_DIR catalog FOLDER RUNS
        vekorv.catalog of every measurement below FOLDER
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
