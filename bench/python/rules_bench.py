"""zyn.Rules against the step per call, on t10i4d100k and its 72,214 rules.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/rules_bench.py --data DIR --zyn build/bin/zyn

Prints, side by side: one 10-item basket through Rules.recommend_basket, Rules.recommend
on a one-customer DataFrame and zyn.recommend (median per call); Rules.score of the
whole data set on 1 and 8 threads against the command line at THREADS=1 and 8 (best of
3, NO_RHS); Rules.recommend(top=3) of the whole data set on 1 and 8 threads; 8 Python
threads each scoring batches of 100 customers against one thread
scoring them all, and the extension call of those batches alone; the whole data set's
call piece by piece (read, score and place, frame) on 1 and 8 threads; the memory of the
index and of a thread's workspace.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import tempfile
import threading
import time

import numpy as np
import pandas as pd

import zyn


def rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def best(fn, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def median_us(fn, calls):
    times = []
    for k in range(calls):
        t = time.perf_counter_ns()
        fn(k)
        times.append(time.perf_counter_ns() - t)
    return statistics.median(times) / 1000


def cli_seconds(zyn_bin, data, threads, runs):
    with tempfile.TemporaryDirectory() as tmp:
        prog = pathlib.Path(tmp) / "score.zyn"
        prog.write_text(f"proc cartrec data='{data}/t10i4d100k.csv' out='{tmp}/out.csv' no_rhs;\n"
                        f"  id cust; target item; rules data='{data}/rules_t10_s01.csv'; run;\n")
        cmd = [zyn_bin, "--set", f"THREADS={threads}", str(prog)]
        return best(lambda: subprocess.run(cmd, check=True, capture_output=True), runs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.environ.get("ZYN_BENCH_DATA", "/work/shared/data/quest"))
    ap.add_argument("--zyn", default=None, help="the zyn program, for the command line's figures")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    trans = pd.read_csv(f"{args.data}/t10i4d100k.csv")
    rules = pd.read_csv(f"{args.data}/rules_t10_s01.csv", keep_default_na=False, na_values=[""])
    before = rss_mib()
    t = time.perf_counter()
    loaded = zyn.Rules(rules)
    loaded.recommend_basket(["i1"])          # the ranked NO_RHS set recommendations use
    load_s = time.perf_counter() - t
    after = rss_mib()
    sets = list(loaded._variants.values())
    print(f"load: {load_s:.2f} s for two sets (plain, ranked NO_RHS); RSS +{after - before:.0f} MiB; "
          f"workspace per thread {sets[0].work_bytes / 1024:.0f} KiB (plain), "
          f"{sets[1].work_bytes / 1024:.0f} KiB (ranked NO_RHS)")

    sizes = trans.groupby("cust", sort=False).size()
    tens = sizes[sizes == 10].index.to_numpy()[:2000]
    by_cust = {c: g["item"].tolist() for c, g in trans[trans["cust"].isin(tens)].groupby("cust", sort=False)}
    baskets = [by_cust[c] for c in tens]
    frames = [trans[trans["cust"] == c] for c in tens[:200]]
    basket_us = median_us(lambda k: loaded.recommend_basket(baskets[k % len(baskets)]), 20000)
    frame_us = median_us(lambda k: loaded.recommend(frames[k % len(frames)], id="cust", item="item"), 2000)
    step_us = median_us(lambda k: zyn.recommend(frames[k % len(frames)], rules, id="cust", item="item"), 5)
    print("| one customer of 10 items | median per call | vs zyn.recommend |")
    print("|---|---|---|")
    print(f"| Rules.recommend_basket | {basket_us:.1f} us | {step_us / basket_us:.0f}x |")
    print(f"| Rules.recommend (one-customer DataFrame) | {frame_us:.0f} us | {step_us / frame_us:.0f}x |")
    print(f"| zyn.recommend | {step_us:.0f} us | 1x |")

    whole = {}
    for threads in (1, 8):
        whole[threads] = best(lambda: loaded.score(trans, id="cust", item="item", no_rhs=True, threads=threads),
                              args.runs)
    cli = {n: cli_seconds(args.zyn, args.data, n, args.runs) for n in (1, 8)} if args.zyn else {}
    print("| whole data set, NO_RHS | Rules.score | zyn (CSV) | ratio |")
    print("|---|---|---|---|")
    for n in (1, 8):
        c = cli.get(n)
        print(f"| {n} thread{'s' if n > 1 else ''} | {whole[n]:.3f} s | " +
              (f"{c:.3f} s | {whole[n] / c:.2f} |" if c else "- | - |"))
    print(f"Rules.score 8 threads vs 1: {whole[1] / whole[8]:.2f}x")

    ranked = {}
    for threads in (1, 8):
        ranked[threads] = best(lambda: loaded.recommend(trans, id="cust", item="item", top=3, threads=threads),
                               args.runs)
    print("| whole data set, top=3 | Rules.recommend | vs Rules.score NO_RHS |")
    print("|---|---|---|")
    for n in (1, 8):
        print(f"| {n} thread{'s' if n > 1 else ''} | {ranked[n]:.3f} s | {ranked[n] / whole[n]:.2f} |")

    customers = trans["cust"].unique()
    batches = [trans[trans["cust"].isin(customers[k * 100:(k + 1) * 100])] for k in range(800)]

    def score_batches(which):
        for k in which:
            loaded.score(batches[k], id="cust", item="item", no_rhs=True, threads=1)

    one = best(lambda: score_batches(range(800)), args.runs)

    def eight(work):
        ts = [threading.Thread(target=work, args=(range(k, 800, 8),)) for k in range(8)]
        for x in ts:
            x.start()
        for x in ts:
            x.join()

    many = best(lambda: eight(score_batches), args.runs)
    print("| 800 batches of 100 customers | time | speed-up |")
    print("|---|---|---|")
    print(f"| 1 Python thread | {one:.3f} s | 1.00 |")
    print(f"| 8 Python threads | {many:.3f} s | {one / many:.2f} |")

    # the extension call alone on the same batches, its arguments taken beforehand (the
    # columns' arrays): what of a call scales with the Python threads, and what is left
    # holding the GIL
    plain = loaded._variant(loaded._key(True))
    argv = [(plain, b["cust"].to_numpy(), b["item"].to_numpy(), 1, True) for b in batches]

    def call_only(which):
        for k in which:
            zyn._zyn.score_runs(*argv[k])

    alone = best(lambda: call_only(range(800)), args.runs)
    alone8 = best(lambda: eight(call_only), args.runs)
    print(f"| the extension call alone, 1 / 8 Python threads | {alone:.3f} s / {alone8:.3f} s | {alone / alone8:.2f} |")

    # the whole data set's call piece by piece: the baskets read (numbered, items
    # copied), scored and placed in the result arrays, the result frame
    ids, items = trans["cust"].to_numpy(), trans["item"].to_numpy()
    names = np.array(["cust", "RULEID"], dtype=object)
    print("| whole data set, NO_RHS, piece by piece | read | score and place | frame |")
    print("|---|---|---|---|")
    for n in (1, 8):
        read = best(lambda: zyn._zyn.baskets(ids, None, items, "objects", None, None, None, n), args.runs)
        baskets = zyn._zyn.baskets(ids, None, items, "objects", None, None, None, n)
        scored = best(lambda: zyn._zyn.score_loaded(plain, baskets, n, True), args.runs)
        cust, values, mask, *_counts = zyn._zyn.score_loaded(plain, baskets, n, True)
        frame = best(lambda: zyn._frames.id_and_whole_frame(names, cust, values, mask), args.runs)
        print(f"| {n} thread{'s' if n > 1 else ''} | {read * 1e3:.1f} ms | {scored * 1e3:.1f} ms | "
              f"{frame * 1e3:.2f} ms |")


if __name__ == "__main__":
    main()
