"""Bad input and abusive clients: each gets a 4xx with a JSON message, and the server goes
on serving."""
import json
import socket
import time

import pytest

from serve_fixture import Server, write_csv, write_rules

OK = {"customers": [{"id": 1, "items": ["A"]}]}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("limits")
    write_rules(str(folder / "rules.csv"), [(1, ["A"], ["B"], 50.0, 1.0, 1.0)])
    s = Server(["--rules", "rules.csv", "--max-customers", "3", "--max-items", "4", "--max-body-bytes", "2000",
                "--read-timeout", "1", "--idle-timeout", "1"], folder)
    yield s
    assert s.stop() == 0


BAD = [
    # (method, path, body, status, words of the message)
    ("POST", "/recommend", "{not json", 400, "not JSON"),
    ("POST", "/recommend", "[1, 2]", 400, "JSON object"),
    ("POST", "/score", {}, 400, "customers: the field is missing"),
    ("POST", "/score", {"customers": {}}, 400, "customers: an array"),
    ("POST", "/score", {"customers": [], "top": 2}, 400, 'unknown field "top"'),
    ("POST", "/recommend", {"customers": [], "where": "/etc/passwd"}, 400, 'unknown field "where"'),
    ("POST", "/recommend", {"customers": [5]}, 400, "customers[0]: an object"),
    ("POST", "/recommend", {"customers": [{"items": ["A"]}]}, 400, "customers[0].id: the field is missing"),
    ("POST", "/recommend", {"customers": [{"id": None, "items": ["A"]}]}, 400, "customers[0].id"),
    ("POST", "/recommend", {"customers": [{"id": 1}]}, 400, "customers[0].items: the field is missing"),
    ("POST", "/recommend", {"customers": [{"id": 1, "items": "A"}]}, 400, "items: an array"),
    ("POST", "/recommend", {"customers": [{"id": 1, "items": [["A"]]}]}, 400, "items[0]: an item is a string"),
    ("POST", "/recommend", {"customers": [{"id": 1, "items": [True]}]}, 400, "items[0]"),
    ("POST", "/recommend", {"customers": [{"id": 1, "items": ["A\u0000B"]}]}, 400, "NUL"),
    ("POST", "/recommend", {"customers": [{"id": 1, "items": ["A"], "times": [1]}]}, 400, "not"),
    ("POST", "/recommend", {"customers": [{"id": 1, "items": ["A"], "rules": "x.csv"}]}, 400, 'unknown field "rules"'),
    ("POST", "/recommend", dict(OK, top=0), 400, "top: a whole number"),
    ("POST", "/recommend", dict(OK, top=1.5), 400, "top: a whole number"),
    ("POST", "/recommend", {"customers": [{"id": k, "items": ["A"]} for k in range(4)]}, 413, "limit of 3"),
    ("POST", "/recommend", {"customers": [{"id": 1, "items": list("ABCDE")}]}, 413, "more items than the limit of 4"),
    ("POST", "/recommend", {"customers": [{"id": 1, "items": list("ABC")}, {"id": 2, "items": list("AB")}]}, 413,
     "customers[1].items: the request has more items than the limit of 4"),
    ("POST", "/recommend", '{"customers": [], "pad": "' + "x" * 3000 + '"}', 413, "larger than the limit"),
    ("GET", "/recommend", None, 405, "POST"),
    ("POST", "/health", "", 405, "GET"),
    ("GET", "/etc/passwd", None, 404, "no endpoint"),
    ("POST", "/reload", '{"rules": "other.csv"}', 400, "takes no body"),
]


@pytest.mark.parametrize("method,path,body,status,words", BAD)
def test_bad_request_is_a_4xx_with_a_message(server, method, path, body, status, words):
    got_status, got = server.request(method, path, body if isinstance(body, (str, type(None))) else json.dumps(body))
    assert got_status == status, got
    assert isinstance(got, dict) and words in got["error"], got
    assert server.post("/recommend", OK)[0] == 200


def test_slow_and_idle_clients_are_timed_out(server):
    slow = socket.create_connection(("127.0.0.1", server.port))
    slow.sendall(b"POST /recommend HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"cust")
    idle = socket.create_connection(("127.0.0.1", server.port))
    began = time.time()
    for s in (slow, idle):
        s.settimeout(10)
        try:
            while s.recv(4096):   # an answer, if any, and then the close
                pass
        except ConnectionResetError:
            pass
        s.close()
    assert time.time() - began < 5
    assert server.post("/recommend", OK)[0] == 200


def test_garbage_on_the_wire_does_not_stop_the_server(server):
    for junk in (b"\x00\xff" * 100 + b"\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n", b"POST /score HTTP/1.1\r\nContent-Length: -5\r\n\r\n"):
        s = socket.create_connection(("127.0.0.1", server.port))
        s.settimeout(5)
        s.sendall(junk)
        try:
            s.recv(4096)
        except (ConnectionResetError, socket.timeout):
            pass
        s.close()
    assert server.request("GET", "/health")[0] == 200


def test_deep_nesting_and_form_bodies(tmp_path):
    write_rules(str(tmp_path / "rules.csv"), [(1, ["A"], ["B"], 50.0, 1.0, 1.0)])
    s = Server(["--rules", "rules.csv"], tmp_path)
    try:
        deep = '{"customers": ' + "[" * 1_000_000 + "]" * 1_000_000 + "}"
        status, got = s.request("POST", "/score", deep, {"Content-Type": "application/json"})
        assert status == 400 and "customers[0]" in got["error"]
        form = json.dumps({"customers": [{"id": k, "items": ["A"]} for k in range(500)]})
        status, got = s.request("POST", "/score", form, {"Content-Type": "application/x-www-form-urlencoded"})
        assert status == 413 and "Content-Type: application/json" in got["error"]
        assert s.post("/score", form)[0] == 200
    finally:
        assert s.stop() == 0


def test_basket_item_the_rules_cannot_take(tmp_path):
    # an item that is a parent in the hierarchy ends the step: the request is refused
    # with the step's message, and the server goes on
    write_rules(str(tmp_path / "rules.csv"), [(1, ["A"], ["B"], 50.0, 1.0, 1.0)])
    write_csv(str(tmp_path / "h.csv"), ["child", "parent"], [("A", "P")], {"child": "string", "parent": "string"})
    s = Server(["--rules", "rules.csv", "--hierarchy", "h"], tmp_path)
    try:
        status, got = s.post("/recommend", {"customers": [{"id": 1, "items": ["P"]}]})
        assert status == 400 and "also appears in the" in got["error"], got
        assert s.post("/recommend", OK)[1]["customers"][0]["items"][0]["item"] == "B"
    finally:
        assert s.stop() == 0
