#!/usr/bin/env python3
"""Scaling of pixo.dask on a local dask.distributed cluster: a 16384x16384 uint8
image (generated on the workers in 2048x2048 chunks) through the 3x3 filter, the
median (when built) and the histogram, with 1 and then 2 worker processes of one
thread each. Reports the time of each operation (the image's generation and the
final reduction are timed alone and subtracted) and the speed-up.

    PYTHONPATH=build/python PIXO_MODULE_PATH=build/modules /usr/bin/python3 bench/dask_scaling.py [--size N]
"""
import argparse
import os
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402


def one_thread_per_worker():
    import pixo
    if hasattr(pixo, "set_worker_threads"):
        pixo.set_worker_threads(1)


def measure(client, size, chunk, repeats):
    import dask.array as da
    import pixo
    import pixo.dask as pd
    client.run(one_thread_per_worker)
    image = da.random.RandomState(7).randint(0, 256, size=(size, size), chunks=chunk, dtype=np.uint8)
    image = image.persist()
    from distributed import wait
    wait(image)
    ops = {"3x3 filter": lambda x: pd.filter3x3(x, np.ones((3, 3)) / 9, "replicate"),
           "histogram 256": lambda x: pd.histogram(x, 256)}
    if "rankwingpuvek" in pixo.modules():
        ops["median 5x5"] = lambda x: pd.median(x, 5)
    base = min(_timed(lambda: image.sum().compute()) for _ in range(repeats))
    out = {}
    for name, op in ops.items():
        out[name] = min(_timed(lambda: op(image).sum().compute()) for _ in range(repeats)) - base
    return out


def _timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=16384)
    ap.add_argument("--chunk", type=int, default=2048)
    ap.add_argument("--repeats", type=int, default=2)
    args = ap.parse_args()
    from distributed import Client, LocalCluster
    results = {}
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                          silence_logs=40, memory_limit=0) as cluster, Client(cluster) as client:
            results[workers] = measure(client, args.size, args.chunk, args.repeats)
    print(f"{args.size}x{args.size} uint8 in {args.chunk}x{args.chunk} chunks")
    print(f"{'operation':16} {'1 worker s':>11} {'2 workers s':>12} {'speed-up':>9}")
    for name in results[1]:
        t1, t2 = results[1][name], results[2][name]
        print(f"{name:16} {t1:11.3f} {t2:12.3f} {t1 / t2:9.2f}")


if __name__ == "__main__":
    main()
