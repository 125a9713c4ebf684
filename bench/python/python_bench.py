#!/usr/bin/python3
"""Python package benchmark: zyn.score from DataFrames against the zyn command line on
the same data as CSV files (THREADS=1, as the binding runs; the default THREADS is
shown beside it), and zyn.dask.score on a LocalCluster of 1, 2, 4 and 8
worker processes.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/python_bench.py [--quick]

Workloads: t10i4d100k with its 72,214 rules (NO_RHS) from the shared data folder, and a
generated workload of 10^6 customers (bench_gen, 1,000 rules). The command line runs on
the CSV files (read and written by its CSV engine); score runs on DataFrames already in
memory, conversion both ways included. Each time is the best of `--runs` runs. Dask runs
on partitions persisted in the workers (whole customers per partition, grouped=True)
and its result is persisted too, so the times are those of scoring; the rows are
checked against the single-process result (count and an order-free hash).
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pandas as pd

import zyn
import zyn.dask

ROOT = pathlib.Path(__file__).resolve().parents[2]


def best(runs, fn):
    times, result = [], None
    for _ in range(runs):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def cli_time(zyn_bin, folder, data, rules, runs, threads):
    program = folder / "bench.zyn"
    program.write_text(f"proc cartrec data={data} out=recs no_rhs; id cust; target item; rules data={rules}; run;")
    settings = ["--set", f"THREADS={threads}"] if threads else []
    def once():
        subprocess.run([str(zyn_bin), "--lib", f"WORK={folder}", *settings, str(program)], check=True,
                       capture_output=True)
    return best(runs, once)[0]


def row_hash(df):
    return len(df), int(pd.util.hash_pandas_object(df, index=False).sum())


def single(name, zyn_bin, folder, data, rules, runs):
    trans = pd.read_csv(folder / f"{data}.csv", dtype={"cust": "int64", "item": str})
    rule_df = pd.read_csv(folder / f"{rules}.csv", keep_default_na=False, na_values=[""])
    t_all = cli_time(zyn_bin, folder, data, rules, runs, None)
    t_cli = cli_time(zyn_bin, folder, data, rules, runs, 1)
    t_py, out = best(runs, lambda: zyn.score(trans, rule_df, id="cust", item="item", no_rhs=True))
    cli_rows = sum(1 for _ in open(folder / "recs.csv")) - 1
    print(f"{name}: {len(trans):,} rows, {len(rule_df):,} rules, {len(out):,} rows out "
          f"(command line: {cli_rows:,})")
    print(f"  zyn (CSV), THREADS=1 {t_cli:8.2f} s")
    print(f"  zyn.score (pandas)   {t_py:8.2f} s   ratio {t_py / t_cli:.2f}")
    print(f"  zyn (CSV), all cores {t_all:8.2f} s   (the default THREADS; the binding runs one)")
    return trans, rule_df, out


def dask_scaling(trans, rules, want, workers_list, partitions, runs):
    import distributed
    ddf_local = dd_by_customer(trans, partitions)
    want_hash = row_hash(want.reset_index(drop=True))
    base = None
    for n in workers_list:
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      dashboard_address=None, memory_limit=0) as cluster, \
                distributed.Client(cluster) as client:
            ddf = client.persist(ddf_local)
            distributed.wait(ddf)

            times = []
            for _ in range(runs):
                # a result still held would be handed back without scoring again
                result = None
                t0 = time.perf_counter()
                result = client.persist(zyn.dask.score(ddf, rules, id="cust", item="item", no_rhs=True, grouped=True))
                distributed.wait(result)
                times.append(time.perf_counter() - t0)
                if len(times) < runs:
                    client.cancel(result)
            t = min(times)
            parts = result.map_partitions(lambda p: pd.DataFrame([row_hash(p.reset_index(drop=True))])).compute()
            got = (int(parts[0].sum()), int(parts[1].sum()) % 2**64)
            same = got == (want_hash[0], want_hash[1] % 2**64)
            rss = client.run(lambda: __import__("psutil").Process().memory_info().rss)
            base = base or t
            print(f"  dask, {n} workers      {t:8.2f} s   speed-up {base / t:.2f}   same rows: {same}   "
                  f"largest worker RSS {max(rss.values()) / 2**20:.0f} MiB")


def dd_by_customer(trans, partitions):
    import dask.dataframe as dd
    return dd.from_pandas(trans.set_index("cust"), npartitions=partitions, sort=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="one run each, 10^5 generated customers")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bin", default=str(ROOT / "build" / "bin"), help="folder of zyn and bench_gen")
    ap.add_argument("--data", default=os.environ.get("ZYN_BENCH_DATA"),
                    help="folder of t10i4d100k (default: $ZYN_BENCH_DATA)")
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--partitions", type=int, default=32)
    args = ap.parse_args()
    if not args.data:
        ap.error("give the folder of the standard workloads: --data DIR or ZYN_BENCH_DATA")
    runs = 1 if args.quick else args.runs
    bin_dir = pathlib.Path(args.bin)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for f, member in (("t10i4d100k", "t10"), ("rules_t10_s01", "rules01")):
            for ext in (".csv", ".schema.json"):
                shutil.copy(pathlib.Path(args.data) / f"{f}{ext}", tmp / f"{member}{ext}")
        single("t10i4d100k", bin_dir / "zyn", tmp, "t10", "rules01", runs)
        customers = 100_000 if args.quick else 1_000_000
        subprocess.run([str(bin_dir / "bench_gen"), "--kind", "association", "--customers", str(customers),
                        "--data", str(tmp / "gen.csv"), "--rules", "1000", "--rules-out",
                        str(tmp / "genrules.csv")], check=True, capture_output=True)
        trans, rules, want = single(f"generated, {customers:,} customers", bin_dir / "zyn", tmp, "gen", "genrules", runs)
        dask_scaling(trans, rules, want, [int(w) for w in args.workers.split(",")], args.partitions, runs)


if __name__ == "__main__":
    sys.exit(main())
