"""The life of a server: a bad rule set stops it at start with the step's messages; rules
swapped under load (POST /reload and SIGHUP) answer every request from the old or the
new set, never a mix; a failing reload leaves the old set serving; SIGTERM answers the
requests in flight and exits 0."""
import http.client
import json
import os
import signal
import threading
import time

from serve_fixture import Server, wait_until, write_csv, write_rules

SET_A = [(1, ["A"], ["B"], 50.0, 1.0, 1.0), (2, ["C"], ["D"], 60.0, 1.0, 1.0), (3, ["A", "C"], ["E"], 70.0, 1.0, 1.0)]
SET_B = [(101, ["A"], ["F"], 50.0, 1.0, 1.0), (102, ["C"], ["G"], 60.0, 1.0, 1.0), (103, ["A", "C"], ["H"], 70.0, 1.0, 1.0)]
BODY = {"customers": [{"id": 1, "items": ["A"]}, {"id": 2, "items": ["C"]}, {"id": 3, "items": ["A", "C"]}]}


def test_bad_rule_set_stops_the_server_with_the_steps_messages(tmp_path):
    write_csv(str(tmp_path / "rules.csv"), ["a", "b"], [(1, 2)])
    s = Server(["--rules", "rules.csv"], tmp_path)
    assert s.port is None
    assert s.proc.wait(30) == 2
    assert "RULES data set format is not recognized." in s.log
    assert "CARTREC ended with code 1012" in s.log
    s = Server(["--rules", "nothere.csv"], tmp_path)
    assert s.proc.wait(30) == 2 and "ended with code" in s.log


def test_reload_under_load_answers_from_one_set_at_a_time(tmp_path):
    rules = str(tmp_path / "rules.csv")
    write_rules(rules, SET_A)
    server = Server(["--rules", "rules.csv", "--threads", "8", "--no-rhs"], tmp_path)
    failures, answers, stop = [], [], threading.Event()

    def client():
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        while not stop.is_set():
            try:
                conn.request("POST", "/score", json.dumps(BODY), {"Content-Type": "application/json"})
                r = conn.getresponse()
                body = r.read()
                if r.status != 200:
                    failures.append((r.status, body))
                else:
                    answers.append([c["rules"] for c in json.loads(body)["customers"]])
            except Exception as e:   # noqa: BLE001 - any failure of a request is the finding
                failures.append(repr(e))
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        conn.close()

    threads = [threading.Thread(target=client) for _ in range(6)]
    for t in threads:
        t.start()
    try:
        for k in range(8):
            write_rules(rules, SET_B if k % 2 == 0 else SET_A)
            if k % 2 == 0:
                status, got = server.request("POST", "/reload", "")
                assert status == 200, got
            else:
                server.proc.send_signal(signal.SIGHUP)
                time.sleep(0.3)
            time.sleep(0.1)
        # a set that fails its checks: the old one goes on, the reload says why
        os.remove(str(tmp_path / "rules.schema.json"))
        write_csv(rules, ["a", "b"], [(1, 2)])
        status, got = server.request("POST", "/reload", "")
        assert status == 422 and "RULES data set format is not recognized." in got["error"], got
        time.sleep(0.2)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert failures == []
    a = [[1.0], [2.0], [1.0, 2.0, 3.0]]
    b = [[101.0], [102.0], [101.0, 102.0, 103.0]]
    seen = {"a": 0, "b": 0}
    for answer in answers:
        # rules of one answer come from one set (within a customer OUT= order may vary)
        flat = sorted(sum(answer, []))
        assert flat in (sorted(sum(a, [])), sorted(sum(b, []))), answer
        seen["a" if flat[0] < 100 else "b"] += 1
    assert seen["a"] > 0 and seen["b"] > 0
    assert server.post("/score", BODY)[1]["customers"][0]["rules"] == [1.0]
    status, metrics = server.request("GET", "/metrics")
    assert 'zyn_reloads_total{outcome="failed"} 1' in metrics
    assert "the reload failed; the rules loaded before go on serving" in server.log
    assert server.stop() == 0


def test_sigterm_answers_the_requests_in_flight(tmp_path):
    # enough rules and customers that the requests queue up behind each other
    rules = [(k, [f"i{k % 97}"], [f"i{(k * 7) % 89 + 100}"], 50.0, 1.0, 1.0) for k in range(1, 20001)]
    write_rules(str(tmp_path / "rules.csv"), rules)
    # the answers are read one after another: a server that waits for its reader no
    # longer than the default 5 s would rightly cut off the last ones on a busy machine
    server = Server(["--rules", "rules.csv", "--threads", "8", "--write-timeout", "120"], tmp_path)
    body = json.dumps({"customers": [{"id": c, "items": [f"i{(c * j) % 97}" for j in range(1, 8)]}
                                     for c in range(2000)]})
    conns = []
    for _ in range(6):
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        conn.request("POST", "/recommend", body, {"Content-Type": "application/json"})
        conns.append(conn)

    def metric(text, name):
        return int(float(text.split(f"\n{name} ")[1].split()[0]))

    def all_begun():
        # begun: being answered, or answered already; the stop is then sure to find
        # each request taken from the queue of connections
        metrics = server.request("GET", "/metrics")[1]
        return metric(metrics, "zyn_requests_in_flight") + metric(metrics, 'zyn_requests_total{endpoint="recommend"}') >= 6

    assert wait_until(all_begun, 60)
    server.proc.send_signal(signal.SIGTERM)
    statuses = []
    for conn in conns:
        r = conn.getresponse()
        answer = json.loads(r.read())
        statuses.append(r.status)
        assert len(answer["customers"]) == 2000
        conn.close()
    assert statuses == [200] * 6
    assert server.stop() == 0
    assert "stopping; answering the requests in flight" in server.log
    refused = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
    try:
        refused.request("GET", "/health")
        assert False, "the stopped server still answers"
    except OSError:
        pass
