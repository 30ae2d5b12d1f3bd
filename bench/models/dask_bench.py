"""The Cox fit of hazkit.dask on a LocalCluster of 1, 2 and 4 worker
processes, beside coxfit in one process, on generated (start, stop] data.

    /usr/bin/python3 bench/models/dask_bench.py --rows 40000000 \
        --memory-only-rows 10000000 --cox-library build/libhazkit_cox.so

The data are generated on the workers, partition by partition (the stops of
partition q in [q, q + 1), intervals of mean length --span, so that a share of
the rows leaves the risk sets in an earlier partition); the workers spill to
disk when their memory limit is reached.  coxfit runs on the same rows,
generated in this process, at --memory-only-rows (the largest size that fits
in this machine's memory).  Prints one line per run (markdown table rows).
"""

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bindings" / "python"))

P = 22


def partition(q, rows, span, seed):
    """Partition q of the generated data (a pandas frame)."""
    import pandas as pd
    rng = np.random.default_rng([seed, q])
    stop = q + rng.random(rows)
    start = stop - rng.exponential(span, rows)
    x = rng.standard_normal((rows, P))
    eta = x @ np.linspace(-0.2, 0.2, P)
    event = (rng.random(rows) < 0.2 * np.exp(eta - 1)).astype(np.float64)
    frame = pd.DataFrame(x, columns=[f"x{c}" for c in range(P)])
    frame.insert(0, "event", event)
    frame.insert(0, "stop", stop)
    frame.insert(0, "start", start)
    return frame


def worker_memory(args, workers):
    """The memory limit of each worker: --memory-limit, or --total-memory
    shared among the workers."""
    from dask.utils import format_bytes, parse_bytes
    if args.total_memory:
        return format_bytes(parse_bytes(args.total_memory) // workers)
    return args.memory_limit


def dask_fit(args, workers):
    import dask
    import dask.dataframe as dd
    import distributed
    import hazkit.dask as hd
    nparts = args.rows // args.partition_rows
    config = {"distributed.worker.memory.target": 0.6, "distributed.worker.memory.spill": 0.7,
              "distributed.worker.memory.pause": False,
              "distributed.worker.memory.terminate": False,
              "temporary-directory": args.spill_dir}
    with dask.config.set(config), distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
            memory_limit=worker_memory(args, workers), local_directory=args.spill_dir,
            silence_logs=40) as cluster, distributed.Client(cluster) as client:
        meta = partition(0, 1, args.span, args.seed).iloc[:0]
        ddf = dd.from_delayed([dask.delayed(partition)(q, args.partition_rows, args.span,
                                                       args.seed) for q in range(nparts)],
                              meta=meta, verify_meta=False)
        # Generating the rows alone (one pass that reads every partition), the
        # part of the fit's time that coxfit's column does not hold.
        t0 = time.perf_counter()
        client.compute(ddf.map_partitions(len), sync=True)
        generation = time.perf_counter() - t0
        stamps = []
        spilled = []

        def on_iteration(it, beta):
            # The partitions on disk, counted once, before the first stamp.
            if it == 1:
                spilled.append(sum(client.run(
                    lambda dask_worker: len(dask_worker.data.slow)).values()))
            stamps.append(time.perf_counter())
        t0 = time.perf_counter()
        fit = hd.cox_fit(ddf, "stop", "event", [f"x{c}" for c in range(P)], start_col="start",
                         client=client, cox_library=args.cox_library, carry=args.carry,
                         callback=on_iteration)
        total = time.perf_counter() - t0
    per_iter = (stamps[-1] - stamps[0]) / (len(stamps) - 1) if len(stamps) > 1 else float("nan")
    return fit, total, per_iter, spilled[0] if spilled else 0, generation


def memory_fit(args, rows):
    import hazkit.dask as hd
    nparts = rows // args.partition_rows
    m = args.partition_rows
    n = nparts * m
    # The same rows, filled partition by partition into the engine's arrays.
    x = np.empty((n, P))
    stop, event, start = np.empty(n), np.empty(n), np.empty(n)
    for q in range(nparts):
        f = partition(q, m, args.span, args.seed)
        rows_q = slice(q * m, (q + 1) * m)
        x[rows_q] = f[[f"x{c}" for c in range(P)]].to_numpy()
        stop[rows_q], event[rows_q], start[rows_q] = (f[c].to_numpy() for c in ("stop", "event",
                                                                                "start"))
    del f
    t0 = time.perf_counter()
    fit = hd.coxfit_memory(stop, event, x, start=start, cox_library=args.cox_library)
    return fit, time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rows", type=int, default=40_000_000)
    ap.add_argument("--partition-rows", type=int, default=500_000)
    ap.add_argument("--memory-only-rows", type=int, default=0,
                    help="rows for coxfit in one process (0: none)")
    ap.add_argument("--workers", default="1,2,4")
    ap.add_argument("--memory-limit", default="3GB", help="per worker")
    ap.add_argument("--total-memory", default="",
                    help="memory of all workers together, shared among them (instead of "
                         "--memory-limit)")
    ap.add_argument("--span", type=float, default=0.3)
    ap.add_argument("--carry", default="prefix")
    ap.add_argument("--seed", type=int, default=24)
    ap.add_argument("--spill-dir", default=os.environ.get("TMPDIR", "/tmp"))
    ap.add_argument("--cox-library", default=os.environ.get("HAZKIT_COX_LIBRARY"))
    args = ap.parse_args()
    print("| rows | engine | workers | memory limit | fit (s) | of which generating (s) | "
          "per iteration (s) | iterations | partitions on disk | loglik |")
    print("|---|---|---|---|---|---|---|---|---|---|", flush=True)
    for w in [int(v) for v in args.workers.split(",") if v]:
        fit, total, per_iter, spilled, generation = dask_fit(args, w)
        print(f"| {args.rows:.2e} | hazkit.dask ({args.carry}) | {w} | {worker_memory(args, w)} | "
              f"{total:.1f} | {generation:.1f} | {per_iter:.2f} | {fit.iterations} | "
              f"{spilled} | {fit.loglik:.12g} |", flush=True)
    if args.memory_only_rows:
        fit, total = memory_fit(args, args.memory_only_rows)
        print(f"| {args.memory_only_rows:.2e} | coxfit | 1 process | - | {total:.1f} | - | "
              f"{total / (fit.iterations + 1):.2f} | {fit.iterations} | - | "
              f"{fit.loglik:.12g} |", flush=True)


if __name__ == "__main__":
    main()
