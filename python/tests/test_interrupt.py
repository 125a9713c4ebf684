"""Ctrl-C during zyn.run: the step in flight stops and commits nothing, no later step
runs, what earlier steps committed stays, and KeyboardInterrupt reaches the caller."""

import os
import signal
import subprocess
import sys
import time

STEPS = 4
ROWS = 3_000_000        # a step reads them in a few tenths of a second
OLD = b"cust,RULEID\nold,1\n"

CHILD = """
import sys, zyn
program = "".join(f"proc cartrec data=trans out=s{k}; id cust; target item; rules data=rules; run;\\n"
                  for k in range(1, int(sys.argv[2]) + 1))
try:
    zyn.run(program, libraries={"WORK": sys.argv[1]})
except KeyboardInterrupt:
    print("KeyboardInterrupt")
    sys.exit(3)
print("the run went to its end")
"""


def temporaries(folder, member):
    return [n for n in os.listdir(folder) if n.startswith(f".{member}")]


def test_ctrl_c_stops_the_step_in_flight(tmp_path):
    (tmp_path / "rules.csv").write_text("RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1.5,2,A,B\n")
    block = "".join(f"C{c:07d},A\nC{c:07d},B\n" for c in range(100_000)).encode()
    with open(tmp_path / "trans.csv", "wb") as f:
        f.write(b"cust,item\n" + block * (ROWS // 200_000))
    for k in range(1, STEPS + 1):
        (tmp_path / f"s{k}.csv").write_bytes(OLD)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(tmp_path), str(STEPS)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while child.poll() is None and not temporaries(tmp_path, "s2") and time.monotonic() < deadline:
        time.sleep(0.002)
    assert child.poll() is None, f"the run ended before step 2: {child.communicate()}"
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert (child.returncode, out) == (3, "KeyboardInterrupt\n"), err
    assert (tmp_path / "s1.csv").read_bytes() != OLD, "step 1 committed before the signal"
    for k in range(2, STEPS + 1):
        assert (tmp_path / f"s{k}.csv").read_bytes() == OLD, f"s{k} was replaced"
        assert temporaries(tmp_path, f"s{k}") == []
