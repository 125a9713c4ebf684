#!/usr/bin/python3
"""zyn.recommend(top=3) against zyn.score(no_rhs=True) on the same DataFrames: the
ranking the engine does under TOP= against the rule rows it writes under NO_RHS.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/recommend_bench.py --data DIR [--quick] [--runs N]
        [--dask 1,8]

Workloads: t10i4d100k with its 72,214 rules from the shared data folder, and a
generated workload of 10^6 customers (bench_gen, 1,000 rules; --quick: 10^5). Both
calls run on DataFrames already in memory, conversion both ways included. The two run
in turn, score then recommend, `--runs` times (default 5); each ratio is taken pair by
pair and the median is printed, with the median times. With --dask, zyn.dask.recommend
on a LocalCluster of each number of worker processes (one thread each), the input
persisted as 32 partitions of whole customers (grouped=True) and the result persisted:
the median of the runs, and the speed-up over the first number of workers.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pandas as pd

import zyn

ROOT = pathlib.Path(__file__).resolve().parents[2]


def timed(fn):
    t0 = time.perf_counter()
    result = fn()
    return time.perf_counter() - t0, result


def side_by_side(name, trans, rules, runs):
    score_t, rec_t, ratios = [], [], []
    for _ in range(runs):
        ts, scored = timed(lambda: zyn.score(trans, rules, id="cust", item="item", no_rhs=True))
        tr, recs = timed(lambda: zyn.recommend(trans, rules, id="cust", item="item", top=3))
        score_t.append(ts)
        rec_t.append(tr)
        ratios.append(tr / ts)
    print(f"{name}: {len(trans):,} rows, {len(rules):,} rules; score {len(scored):,} rows, "
          f"recommend {len(recs):,} rows")
    print(f"  zyn.score(no_rhs=True)  {statistics.median(score_t):7.2f} s")
    print(f"  zyn.recommend(top=3)    {statistics.median(rec_t):7.2f} s   ratio {statistics.median(ratios):.2f} "
          f"(pairs: {min(ratios):.2f} to {max(ratios):.2f})")
    return recs


def dask_scaling(trans, rules, want, workers, runs):
    import dask.dataframe as dd
    import distributed
    import zyn.dask

    base = None
    local = dd.from_pandas(trans.set_index("cust"), npartitions=32, sort=True)
    for n in workers:
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      dashboard_address=None, memory_limit=0) as cluster, \
                distributed.Client(cluster) as client:
            ddf = client.persist(local)
            distributed.wait(ddf)
            times = []
            for k in range(runs):
                t0 = time.perf_counter()
                result = client.persist(zyn.dask.recommend(ddf, rules, id="cust", item="item", top=3, grouped=True))
                distributed.wait(result)
                times.append(time.perf_counter() - t0)
                if k + 1 < runs:
                    client.cancel(result)
            rows = len(result)
            t = statistics.median(times)
            base = base or t
            print(f"  zyn.dask.recommend, {n} workers {t:7.2f} s   speed-up {base / t:.2f}   rows {rows:,} "
                  f"(one process: {len(want):,})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="two runs, 10^5 generated customers")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--bin", default=str(ROOT / "build" / "bin"), help="folder of bench_gen")
    ap.add_argument("--data", default=os.environ.get("ZYN_BENCH_DATA"), help="folder of t10i4d100k")
    ap.add_argument("--dask", default="", help="numbers of worker processes, such as 1,8")
    args = ap.parse_args()
    if not args.data:
        ap.error("give the folder of the standard workloads: --data DIR or ZYN_BENCH_DATA")
    runs = 2 if args.quick else args.runs
    data = pathlib.Path(args.data)
    trans = pd.read_csv(data / "t10i4d100k.csv", dtype={"cust": "int64", "item": str})
    rules = pd.read_csv(data / "rules_t10_s01.csv", keep_default_na=False, na_values=[""])
    side_by_side("t10i4d100k", trans, rules, runs)
    customers = 100_000 if args.quick else 1_000_000
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        subprocess.run([str(pathlib.Path(args.bin) / "bench_gen"), "--kind", "association", "--customers",
                        str(customers), "--data", str(tmp / "gen.csv"), "--rules", "1000", "--rules-out",
                        str(tmp / "genrules.csv")], check=True, capture_output=True)
        trans = pd.read_csv(tmp / "gen.csv", dtype={"cust": "int64", "item": str})
        rules = pd.read_csv(tmp / "genrules.csv", keep_default_na=False, na_values=[""])
    want = side_by_side(f"generated, {customers:,} customers", trans, rules, runs)
    if args.dask:
        dask_scaling(trans, rules, want, [int(w) for w in args.dask.split(",")], runs)


if __name__ == "__main__":
    sys.exit(main())
