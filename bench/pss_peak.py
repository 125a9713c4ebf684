#!/usr/bin/python3
"""Peak proportional set size of a command and all its processes (a step's workers).

Runs the command RUNS times and prints the median of the peaks, sampling the summed
Pss of the process tree (/proc/PID/smaps_rollup of the command and, through every
thread's children, of each process it started) about every half millisecond:

    bench/pss_peak.py RUNS COMMAND [ARG ...]
"""
import os
import subprocess
import sys
import time


def tree_pss_kb(pid: int) -> int:
    """Pss in kB of process `pid` and, recursively, of its children (0 when gone)."""
    kb = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    kb += int(line.split()[1])
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kb += sum(tree_pss_kb(int(k)) for k in f.read().split())
    except (OSError, ValueError):
        pass
    return kb


def peak_mib(argv: list) -> float:
    """The command's peak tree Pss in MiB."""
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while p.poll() is None:
        peak = max(peak, tree_pss_kb(p.pid))
        time.sleep(0.0005)
    if p.returncode != 0:
        sys.exit(f"{argv[0]} ended with {p.returncode}")
    return peak / 1024


def main() -> None:
    if len(sys.argv) < 3 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.exit(f"usage: {sys.argv[0]} RUNS COMMAND [ARG ...]")
    peaks = sorted(peak_mib(sys.argv[2:]) for _ in range(int(sys.argv[1])))
    print(f"peak Pss {peaks[len(peaks) // 2]:.1f} MiB (median of {len(peaks)}; "
          f"{peaks[0]:.1f} to {peaks[-1]:.1f})")


if __name__ == "__main__":
    main()
