#!/usr/bin/python3
"""A zyn run told to stop (SIGTERM, SIGINT, SIGHUP) in the middle of a step, scoring on one
core and in parts: it exits with 128 + the signal, says so on standard error, leaves no
temporary beside OUT=, no worker behind, and the old OUT= as it was.

usage: stop_by_signal.py ZYN"""
import os
import signal
import subprocess
import sys
import tempfile
import time

ZYN = sys.argv[1]
CUSTOMERS = 600_000
OLD_OUT = b"cust,RULEID\nold,1\n"


def make_folder(root):
    with open(os.path.join(root, "rules.csv"), "w") as f:
        f.write("RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1.5,2,A,B\n")
    with open(os.path.join(root, "trans.csv"), "w") as f:
        f.write("cust,item\n")
        f.write("".join(f"C{c:07d},A\nC{c:07d},B\n" for c in range(CUSTOMERS)))
    with open(os.path.join(root, "prog.zyn"), "w") as f:
        f.write("proc cartrec data=trans out=scores;\n customer cust;\n target item;\n rules data=rules;\nrun;\n")


def temporaries(root):
    return [n for n in os.listdir(root) if n.startswith(".scores")]


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def stop_once(root, threads, sig):
    with open(os.path.join(root, "scores.csv"), "wb") as f:
        f.write(OLD_OUT)
    settings = ["--set", f"THREADS={threads}", "--set", "PARTBYTES=65536"]
    p = subprocess.Popen([ZYN, "--lib", f"WORK={root}", *settings, os.path.join(root, "prog.zyn")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    workers = []
    deadline = time.time() + 60
    # mid-step: the CSV temporary is there (and, cut, the workers are at work)
    while p.poll() is None and time.time() < deadline:
        workers = children(p.pid)
        if temporaries(root) and (threads == 1 or len(workers) >= 2):
            break
        time.sleep(0.005)
    assert p.poll() is None, f"zyn ended before it could be stopped: {p.stderr.read()!r}"
    p.send_signal(sig)
    _, err = p.communicate(timeout=60)
    case = f"THREADS={threads}, signal {int(sig)}"
    assert p.returncode == 128 + int(sig), f"{case}: exit status {p.returncode}, stderr {err!r}"
    assert f"zyn: stopped by signal {int(sig)}; OUT= data sets were not replaced.".encode() in err, f"{case}: {err!r}"
    assert temporaries(root) == [], f"{case}: left {temporaries(root)}"
    with open(os.path.join(root, "scores.csv"), "rb") as f:
        assert f.read() == OLD_OUT, f"{case}: OUT= was changed"
    for w in workers:
        assert not os.path.exists(f"/proc/{w}"), f"{case}: worker {w} outlived zyn"


def main():
    with tempfile.TemporaryDirectory() as root:
        make_folder(root)
        for threads, sig in [(1, signal.SIGTERM), (1, signal.SIGHUP), (4, signal.SIGINT), (4, signal.SIGTERM)]:
            stop_once(root, threads, sig)
        # no signal: the run ends as before and OUT= is replaced
        r = subprocess.run([ZYN, "--lib", f"WORK={root}", "--set", "THREADS=1", os.path.join(root, "prog.zyn")],
                           capture_output=True)
        assert r.returncode == 0, r.stderr
        with open(os.path.join(root, "scores.csv"), "rb") as f:
            assert f.read() != OLD_OUT
        assert temporaries(root) == []
    print("ok")


main()
