"""`zyn serve` answers what the batch engine writes: /score equals OUT= for random cases
(with and without --no-rhs, NORM and a hierarchy) and the retail example (hierarchy,
dimension, sequence rules); /recommend ranks the right sides of OUT='s NO_RHS rows as the
reference below does, and equals the engine's TOP= rows where the engine has TOP=."""
import math
import random
import subprocess
import threading

import pytest

from serve_fixture import ROOT, Server, run_batch, read_out, read_top, write_csv, write_rules

# spellings that NORM makes one item, numbers as text, a leading blank
ITEMS = ["A", "a", "B", " b", "C", "c ", "D", "E", "F", "G", "1", "01", "2"]
HIERARCHY = [("A", "F"), ("C", "G"), ("1", "2")]


def random_case(rng):
    rules = []
    for rid in range(1, rng.randint(5, 40)):
        picked = rng.sample(ITEMS, rng.randint(2, 4))
        cut = rng.randint(1, len(picked) - 1)
        # few distinct measures, so that ties between rules are common; some missing
        conf = rng.choice([50.0, 60.0, 60.0, 75.5, None])
        lift = rng.choice([1.5, 2.0, None])
        rules.append((rid, picked[:cut], picked[cut:], conf, lift, rng.choice([1.0, 2.5])))
    # no basket holds a parent of the hierarchy: the step refuses such an item
    parents = {p for _c, p in HIERARCHY}
    baskets = [(f"c{k}", rng.sample([i for i in ITEMS if i.strip().upper() not in parents], rng.randint(1, 6)))
               for k in range(rng.randint(1, 25))]
    return rules, baskets


def reference_recommend(rules, rows, basket, by, top, norm=False, hierarchy=()):
    """The ranking the service promises, from the rule numbers of the NO_RHS rows."""
    key = (lambda s: s.strip().upper()) if norm else (lambda s: s.rstrip())
    parent = {key(c): key(p) for c, p in hierarchy}
    owned = set()
    for item in basket:
        k = key(item)
        while k not in owned:
            owned.add(k)
            k = parent.get(k, k)
    measure = {"CONF": 3, "LIFT": 4, "SUPPORT": 5}[by]
    by_id = {r[0]: r for r in rules}
    best = {}
    for rid in dict.fromkeys(rows):
        rule = by_id[int(rid)]
        for pos, item in enumerate(rule[2]):
            if key(item) in owned:
                continue
            v = rule[measure]
            rank = (0 if v is not None else 1, -(v or 0), rule[0], pos)
            if key(item) not in best or rank < best[key(item)][0]:
                best[key(item)] = (rank, key(item), rule)
    ranked = sorted(best.values(), key=lambda t: t[0])[: top or None]
    return [(item, float(rule[0])) for _r, item, rule in ranked]


def customers_json(baskets):
    return {"customers": [{"id": c, "items": items} for c, items in baskets]}


@pytest.mark.parametrize("seed", range(6))
def test_random_cases_equal_the_batch_engine(tmp_path, seed):
    rng = random.Random(seed)
    rules, baskets = random_case(rng)
    norm, hierarchy = seed % 2 == 1, HIERARCHY if seed % 3 != 0 else ()
    write_rules(str(tmp_path / "rules.csv"), rules)
    strings = {"cust": "string", "item": "string", "child": "string", "parent": "string"}
    write_csv(str(tmp_path / "trans.csv"), ["cust", "item"], [(c, i) for c, items in baskets for i in items], strings)
    write_csv(str(tmp_path / "h.csv"), ["child", "parent"], hierarchy, strings)
    step = " norm" * norm, " hierarchy data=h;" * bool(hierarchy)
    for out, no_rhs in (("out", ""), ("outn", "no_rhs")):
        run_batch(tmp_path, f"proc cartrec data=trans out={out} {no_rhs}{step[0]};"
                            f" customer cust; target item; rules data=rules;{step[1]} run;")
    want = {"": read_out(tmp_path / "out.csv", "cust"), "no_rhs": read_out(tmp_path / "outn.csv", "cust")}
    by = rng.choice(["CONF", "LIFT", "SUPPORT"])
    top = rng.choice([1, 2, 3])
    # the engine's own ranking, where it has TOP=: /recommend answers exactly its rows
    ranked = run_batch(tmp_path, f"proc cartrec data=trans out=outt top={top} by={by}{step[0]};"
                                 f" customer cust; target item; rules data=rules;{step[1]} run;", may_fail=True)
    ranked = read_top(tmp_path / "outt.csv", "cust", "item") if ranked is not None else None
    options = ["--by", by] + ["--norm"] * norm + ["--hierarchy", "h"] * bool(hierarchy)
    for flag in ("", "no_rhs"):
        server = Server(["--rules", "rules.csv", *options] + (["--no-rhs"] if flag else []), tmp_path)
        try:
            status, got = server.post("/score", customers_json(baskets))
            assert status == 200, got
            assert [c["id"] for c in got["customers"]] == [c for c, _ in baskets]
            for c in got["customers"]:
                assert c["rules"] == want[flag].get(c["id"], []), c["id"]
            status, got = server.post("/recommend", dict(customers_json(baskets), top=top))
            assert status == 200, got
            for (cust, basket), answer in zip(baskets, got["customers"]):
                expected = reference_recommend(rules, want["no_rhs"].get(cust, []), basket, by, top, norm, hierarchy)
                assert [(i["item"], i["ruleid"]) for i in answer["items"]] == expected, cust
                assert [i["rank"] for i in answer["items"]] == list(range(1, len(expected) + 1))
                if ranked is not None:
                    assert [(i["item"], i["ruleid"]) for i in answer["items"]] == ranked.get(cust, []), cust
        finally:
            assert server.stop() == 0


def test_ranking_ties_owned_items_and_missing_measures(tmp_path):
    # rule 3 and 2 tie on CONF: the lower RULEID wins item X; rule 4 has no CONF and
    # ranks last; the owned item B is never offered; Z and Y keep their order in rule 5.
    write_rules(str(tmp_path / "rules.csv"), [
        (1, ["A"], ["B"], 90.0, 1.0, 1.0),
        (2, ["A"], ["X"], 70.0, None, 1.0),
        (3, ["A"], ["X", "W"], 70.0, 3.0, 1.0),
        (4, ["A"], ["V"], None, 9.0, 1.0),
        (5, ["A"], ["Z", "Y"], 80.0, 2.0, 1.0),
        (6, ["A"], ['say "é" \\ 100'], 10.0, 1e21, 100.0),   # escapes and numbers as JSON writes them
    ])
    server = Server(["--rules", "rules.csv"], tmp_path)
    try:
        status, got = server.post("/recommend", {"customers": [{"id": 7, "items": ["A", "B"]}]})
        assert status == 200, got
        items = got["customers"][0]["items"]
        assert [(i["item"], i["ruleid"]) for i in items] == [("Z", 5), ("Y", 5), ("X", 2), ("W", 3),
                                                                 ('say "é" \\ 100', 6), ("V", 4)]
        assert items[4] == {"item": 'say "é" \\ 100', "rank": 5, "ruleid": 6, "confidence": 10.0, "lift": 1e21,
                            "support": 100.0}
        assert items[2] == {"item": "X", "rank": 3, "ruleid": 2, "confidence": 70.0, "lift": None, "support": 1.0}
        assert items[5]["confidence"] is None
        status, got = server.post("/recommend", {"customers": [{"id": 7, "items": ["A", "B"]}], "top": 2})
        assert [i["item"] for i in got["customers"][0]["items"]] == ["Z", "Y"]
    finally:
        server.stop()


RETAIL_CASES = [
    # (server options, batch statements, sequence)
    (["--hierarchy", "prodcat", "--hierarchy", "catdept"], "hierarchy data=prodcat catdept;", False),
    (["--dimension", "dim", "--child", "child", "--parent", "parent", "--norm"],
     "dimension data=dim child=child parent=parent;", False),
    (["--same", "0", "--window", "90"], "sequence day same=0 window=90;", True),
]


@pytest.mark.parametrize("options,statements,sequence", RETAIL_CASES)
def test_retail_example_scores_as_the_batch_engine(tmp_path, options, statements, sequence):
    retail = f"{ROOT}/examples/retail"
    subprocess.run(f"cp {retail}/*.csv {retail}/*.schema.json {tmp_path}/", shell=True, check=True)
    rules = "seqrules" if sequence else "catrules"
    norm = " norm" if "--norm" in options else ""
    ids = "cust" if sequence else "cust day"
    run_batch(tmp_path, f"proc cartrec data=trans out=out no_rhs{norm}; id {ids}; target product;"
                        f" rules data={rules}; {statements} run;")
    import csv
    import datetime
    baskets = {}
    with open(tmp_path / "trans.csv", newline="") as f:
        for row in csv.DictReader(f):
            key = row["cust"] if sequence else f"{row['cust']}|{row['day']}"
            day = (datetime.date.fromisoformat(row["day"]) - datetime.date(1970, 1, 1)).days
            baskets.setdefault(key, []).append((row["product"], day))
    out = {}
    with open(tmp_path / "out.csv", newline="") as f:
        for row in csv.DictReader(f):
            key = row["cust"] if sequence else f"{row['cust']}|{row['day']}"
            out.setdefault(key, []).append(float(row["RULEID"]))
    customers = []
    for key, rows in baskets.items():
        c = {"id": key, "items": [p for p, _ in rows]}
        if sequence:
            c["times"] = [d for _, d in rows]
        customers.append(c)
    # the engine's own ranking, where it has TOP=
    ranked = None
    if run_batch(tmp_path, f"proc cartrec data=trans out=outt top=2{norm}; id {ids}; target product;"
                           f" rules data={rules}; {statements} run;", may_fail=True) is not None:
        ranked = {}
        with open(tmp_path / "outt.csv", newline="") as f:
            for row in csv.DictReader(f):
                key = row["cust"] if sequence else f"{row['cust']}|{row['day']}"
                if row["RULEID"] != "":
                    ranked.setdefault(key, []).append((row["product"], float(row["RULEID"])))
    server = Server(["--rules", rules, "--no-rhs", *options], tmp_path)
    try:
        status, got = server.post("/score", {"customers": customers})
        assert status == 200, got
        assert {c["id"]: c["rules"] for c in got["customers"] if c["rules"]} == out
        status, got = server.post("/recommend", {"customers": customers, "top": 2})
        assert status == 200, got
        assert all(len(c["items"]) <= 2 for c in got["customers"])
        if ranked is not None:
            assert {c["id"]: [(i["item"], i["ruleid"]) for i in c["items"]] for c in got["customers"] if c["items"]} == ranked
    finally:
        assert server.stop() == 0


def test_curl_answers_the_reference_examples(tmp_path):
    write_rules(str(tmp_path / "rules.csv"), [(1, ["Kettle"], ["Mug"], 46.34, 16.467, 1.78)])
    server = Server(["--rules", "rules.csv"], tmp_path)
    try:
        base = f"http://127.0.0.1:{server.port}"
        health = subprocess.run(["curl", "-s", f"{base}/health"], capture_output=True, text=True, check=True)
        assert '"status":"ok"' in health.stdout
        rec = subprocess.run(["curl", "-s", "-H", "Content-Type: application/json", "-d",
                              '{"customers": [{"id": "C1", "items": ["Kettle"]}]}', f"{base}/recommend"],
                             capture_output=True, text=True, check=True)
        assert rec.stdout == ('{"customers":[{"id":"C1","items":[{"item":"Mug","rank":1,"ruleid":1,'
                              '"confidence":46.34,"lift":16.467,"support":1.78}]}]}')
        metrics = subprocess.run(["curl", "-s", f"{base}/metrics"], capture_output=True, text=True, check=True)
        assert 'zyn_requests_total{endpoint="recommend"} 1' in metrics.stdout
        assert "zyn_rules_loaded 1" in metrics.stdout
        assert "zyn_baskets_scored_total 1" in metrics.stdout
        assert "zyn_requests_in_flight 0" in metrics.stdout
        mtime = float(metrics.stdout.split("\nzyn_rules_source_mtime_seconds ")[1].split()[0])
        assert math.isclose(mtime, (tmp_path / "rules.csv").stat().st_mtime, abs_tol=1.0)
    finally:
        server.stop()


def test_program_file_gives_the_rules_and_options(tmp_path):
    retail = f"{ROOT}/examples/retail"
    subprocess.run(f"cp {retail}/*.csv {retail}/*.schema.json {tmp_path}/", shell=True, check=True)
    (tmp_path / "step.zyn").write_text(
        "/* the batch run's step: ; and = in a comment */\n"
        "proc cartrec data=trans out=catrecs no_rhs norm top=2 by=lift;\n"
        "  id cust day; target product;\n  rules data='catrules.csv';\n  hierarchy data=prodcat catdept;\nrun;\n")
    body = {"customers": [{"id": k, "items": items} for k, items in
                          enumerate([["milk", "jam"], ["Butter"], ["Tent", "Backpack"], []])]}
    answers = []
    for args in (["step.zyn"], ["--rules", "catrules.csv", "--no-rhs", "--norm", "--top", "2", "--by", "lift",
                                "--hierarchy", "prodcat", "--hierarchy", "catdept"]):
        server = Server(args, tmp_path)
        try:
            answers.append([server.post("/recommend", body), server.post("/score", body)])
        finally:
            assert server.stop() == 0
    assert answers[0] == answers[1]
    assert answers[0][0][0] == 200 and any(c["items"] for c in answers[0][0][1]["customers"])


@pytest.mark.parametrize("program,words", [
    ("proc other data=a; run;", "no PROC CARTREC step"),
    ("proc cartrec data=a out=b; id c; target i; run;", "no RULES DATA="),
    ("proc cartrec top=0; rules data=r; run;", "TOP=0"),
    ("proc cartrec by=count; rules data=r; run;", "BY=count"),
    ("proc cartrec; rules data='r.csv; run;", "not closed"),
    ("proc cartrec data=t(keep=a b) out=o minsz=2; rules data=r; run;", "MINSZ= is not taken by zyn serve"),
    ("proc cartrec data=t out=o nomiss; rules data=r; run;", "NOMISS is not taken"),
    ("proc cartrec; rules data=r numrules=5; run;", "NUMRULES= is not taken"),
    ("proc cartrec; rules data=r; dimension data=d child=c parent=p level=l; run;", "LEVEL= is not taken"),
    ("proc cartrec; rules data=r; where x; run;", "WHERE statement"),
])
def test_program_file_mistakes_stop_the_server(tmp_path, program, words):
    (tmp_path / "p.zyn").write_text(program)
    s = Server(["p.zyn"], tmp_path)
    assert s.proc.wait(30) == 2 and words in s.log, s.log


def test_requests_at_once_keep_their_own_answers(tmp_path):
    # requests that arrive together may be scored by one step: each keeps its own top
    rng = random.Random(7)
    rules, baskets = random_case(rng)
    write_rules(str(tmp_path / "rules.csv"), rules)
    server = Server(["--rules", "rules.csv"], tmp_path)
    try:
        bodies = [dict(customers_json(baskets[k:k + 3]), **({"top": t} if t else {}))
                  for k in range(0, len(baskets), 3) for t in (None, 1, 2)]
        alone = [server.post("/recommend", b) for b in bodies]
        together = [None] * len(bodies)

        def ask(k):
            together[k] = server.post("/recommend", bodies[k])

        threads = [threading.Thread(target=ask, args=(k,)) for k in range(len(bodies))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert together == alone
        assert any(len(c["items"]) > 1 for s, a in alone for c in a["customers"])
    finally:
        assert server.stop() == 0
