"""Starting `zyn serve` on a free loopback port and talking to it, for the tests beside.

The server is the real program (ZYN in the environment), started with --listen
127.0.0.1:0; the port is read from its "listening on" line."""
import csv
import http.client
import json
import os
import re
import subprocess
import threading
import time

ZYN = os.environ.get("ZYN", "zyn")
# The batch engine the answers are compared with: the same program unless told otherwise.
ZYN_BATCH = os.environ.get("ZYN_BATCH", ZYN)
# The server's --backend, when a run asks for one.
BACKEND = os.environ.get("ZYN_SERVE_BACKEND")
ROOT = os.environ.get("ZYN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))


class Server:
    """A running `zyn serve`; its standard error is collected in `log`."""

    def __init__(self, args, cwd):
        backend = ["--backend", BACKEND] if BACKEND else []
        self.proc = subprocess.Popen([ZYN, "serve", "--listen", "127.0.0.1:0", *backend, *args], cwd=cwd,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self._lines = []
        self.port = None
        listening = threading.Event()

        def read():
            for line in self.proc.stderr:
                self._lines.append(line)
                m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    self.port = int(m.group(1))
                    listening.set()
            listening.set()

        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()
        listening.wait(60)
        if self.port is None:
            self.proc.wait(30)
            self._reader.join(5)

    @property
    def log(self):
        return "".join(self._lines)

    def request(self, method, path, body=None, headers=None, timeout=30):
        """(status, parsed JSON or text) of one request on a fresh connection."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
            conn.request(method, path, body=data, headers=headers or {})
            r = conn.getresponse()
            text = r.read().decode()
            if r.getheader("Content-Type", "").startswith("application/json"):
                return r.status, json.loads(text)
            return r.status, text
        finally:
            conn.close()

    def post(self, path, body):
        return self.request("POST", path, body, {"Content-Type": "application/json"})

    def stop(self, sig=None):
        if self.proc.poll() is None:
            self.proc.send_signal(sig or 15)
        code = self.proc.wait(60)
        self._reader.join(10)
        return code


def write_csv(path, header, rows, schema=None):
    """A CSV data set, with a schema beside it when `schema` maps names to types."""
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)
    if schema:
        fields = [{"name": n, "type": schema.get(n, "string")} for n in header]
        with open(path[:-4] + ".schema.json", "w") as f:
            json.dump({"fields": fields}, f)


RULE_HEADER = ["RULEID", "LHS", "RHS", "COUNT", "CONF", "LIFT", "SUPPORT", "ITEM1", "ITEM2", "ITEM3", "ITEM4"]
RULE_TYPES = {n: "number" for n in RULE_HEADER[:7]}


def write_rules(path, rules):
    """Layout-1 rules: (ruleid, lhs items, rhs items, conf, lift, support); None: missing."""
    rows = []
    for rid, lhs, rhs, conf, lift, support in rules:
        items = list(lhs) + list(rhs)
        rows.append([rid, len(lhs), len(rhs), 1, *("" if v is None else v for v in (conf, lift, support)),
                     *(items + [""] * (4 - len(items)))])
    write_csv(path, RULE_HEADER, rows, RULE_TYPES)


def run_batch(folder, program, may_fail=False):
    """Runs a program with the batch engine in `folder`; its log, or None when it failed
    and `may_fail`."""
    p = subprocess.run([ZYN_BATCH, "--lib", f"WORK={folder}", "-"], input=program, capture_output=True, text=True)
    if may_fail and p.returncode not in (0, 1):
        return None
    assert p.returncode in (0, 1), p.stderr
    return p.stderr


def read_top(path, id_name, item_name):
    """OUT= of a TOP= step as {customer: [(item, RULEID), ...]} in RANK order."""
    out = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if row["RULEID"] != "":
                out.setdefault(row[id_name], []).append((row[item_name], float(row["RULEID"])))
    return out


def read_out(path, id_name):
    """OUT= as {customer: [RULEID, ...]} in file order."""
    out = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if row["RULEID"] != "":
                out.setdefault(row[id_name], []).append(float(row["RULEID"]))
    return out


def wait_until(predicate, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False
