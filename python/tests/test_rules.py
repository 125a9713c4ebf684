"""zyn.Rules: the rows of zyn.score and zyn.recommend for random cases on 1, 2 and 7
threads; concurrent calls equal serial ones; the rules copied (a changed DataFrame
changes nothing, and zyn.score sees the change); pickling; bad rules and bad
transactions; Ctrl-C in a long call."""

import os
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pandas as pd
import pytest

import zyn
from zyn import _ruleset

LEAVES = list("ABCDEFGHJK")
HIERARCHY = pd.DataFrame({"child": list("ABCDEFGH"), "parent": list("PPPQQQRR")})


def random_rules(rng, n, sequence=False):
    rows = []
    for r in range(n):
        if sequence:
            k = int(rng.integers(2, 4))
            sets = [" & ".join(sorted(rng.choice(LEAVES + ["P", "Q"], int(rng.integers(1, 3)), replace=False)))
                    for _ in range(k)]
            rows.append({"RULEID": r + 1, "NITEMS": k, "COUNT": 5, "CONF": float(rng.integers(1, 100)),
                         "SUPPORT": 3.0, "LIFT": 1.0, **{f"ISET{i + 1}": s for i, s in enumerate(sets)}})
        else:
            items = list(rng.choice(LEAVES + ["P", "Q", "R"], int(rng.integers(2, 5)), replace=False))
            lhs = int(rng.integers(1, len(items)))
            rows.append({"RULEID": r + 1, "LHS": lhs, "RHS": len(items) - lhs, "COUNT": 5,
                         "CONF": float(rng.integers(1, 20)), "LIFT": float(rng.integers(1, 5)), "SUPPORT": 2.0,
                         **{f"ITEM{i + 1}": v for i, v in enumerate(items)}})
    return pd.DataFrame(rows)


def random_transactions(rng, customers, lowercase=False):
    sizes = rng.integers(1, 12, customers)
    cust = np.repeat(np.arange(customers) * 7 + 3, sizes)
    items = rng.choice(LEAVES, len(cust))
    if lowercase:
        items = np.array([f" {v.lower()}" if i % 3 == 0 else v for i, v in enumerate(items)], dtype=object)
    return pd.DataFrame({"cust": cust, "item": pd.array(items, dtype=object),
                         "t": rng.integers(0, 50, len(cust)).astype("float64")})


CASES = [
    # (sequence, score options, Rules options)
    (False, {}, {}),
    (False, {"no_rhs": True, "include_all": True}, {}),
    (False, {"min_size": 3, "max_size": 8}, {"norm": True}),
    (False, {"no_rhs": True}, {"hierarchy": [HIERARCHY]}),
    (True, {"time": "t", "same": 2, "window": 20}, {}),
    (True, {"time": "t", "same": 1, "window": 3_000_000_000}, {}),   # WINDOW= beyond 32 bits
    (True, {"time": "t", "no_rhs": True, "include_all": True}, {"dimension": HIERARCHY}),
]


@pytest.mark.parametrize("case", range(len(CASES)))
def test_same_rows_as_score_on_1_2_7_threads(case):
    sequence, options, loaded = CASES[case]
    rng = np.random.default_rng(case)
    rules = random_rules(rng, 40, sequence)
    trans = random_transactions(rng, 3000, lowercase="norm" in loaded)
    want = zyn.score(trans, rules, id="cust", item="item", **options, **loaded)
    r = zyn.Rules(rules, **loaded)
    for threads in (1, 2, 7):
        got = r.score(trans, id="cust", item="item", threads=threads, **options)
        pd.testing.assert_frame_equal(got, want)
    assert len(want) > 100
    # rows of a customer apart: brought together as zyn.score brings them
    mixed = trans.sample(frac=1, random_state=case)
    pd.testing.assert_frame_equal(r.score(mixed, id="cust", item="item", threads=3, **options),
                                  zyn.score(mixed, rules, id="cust", item="item", **options, **loaded))


@pytest.mark.parametrize("sequence, loaded", [(False, {}), (False, {"hierarchy": [HIERARCHY]}),
                                              (True, {"dimension": HIERARCHY})])
def test_recommend_as_zyn_recommend(sequence, loaded):
    rng = np.random.default_rng(11)
    rules = random_rules(rng, 60, sequence)
    trans = random_transactions(rng, 500)
    time = {"time": "t"} if sequence else {}
    r = zyn.Rules(rules, **loaded)
    for top, by in [(None, "confidence"), (2, "lift"), (1, "support")]:
        want = zyn.recommend(trans, rules, id="cust", item="item", top=top, by=by, **time, **loaded)
        got = r.recommend(trans, id="cust", item="item", top=top, by=by, **time)
        pd.testing.assert_frame_equal(got.reset_index(drop=True), want.reset_index(drop=True))
        # one basket without a DataFrame: the same as recommend gives that customer
        first = trans[trans["cust"] == trans["cust"].iloc[0]]
        rows = want[want["cust"] == first["cust"].iloc[0]]
        expect = [(i, int(rid), c, li, s) for i, rid, c, li, s in
                  rows[["item", "RULEID", "confidence", "lift", "support"]].itertuples(index=False)]
        times = list(first["t"]) if sequence else None
        assert r.recommend_basket(list(first["item"]), times=times, top=top, by=by) == expect
    assert len(want) > 100


TIES = pd.DataFrame({"RULEID": [1, 2, 3, 3, 3, 5, 6, 7], "LHS": 1, "RHS": [2, 1, 1, 1, 1, 1, 1, 2], "COUNT": 5,
                     "CONF": [50, 50, 90, 70, 70, np.nan, 60, 70], "LIFT": [2, 3, 1, 1, 1, 4, np.nan, 2],
                     "SUPPORT": [10, 10, 20, 5, 6, 1, 30, 5], "ITEM1": list("aaabbbac"),
                     "ITEM2": list("xyPzwqbw"), "ITEM3": ["y", None, None, None, None, None, None, "z"]})


@pytest.mark.filterwarnings("ignore::zyn.ZynWarning")   # the step's warning on the shared RULEID 3
@pytest.mark.parametrize("by", ["confidence", "lift", "support"])
def test_recommend_ties_and_owned_ancestors_as_zyn_recommend(by):
    # equal measures: the lower RULEID, then the rule first in the rules (two rules 3);
    # an item offered by several rules once, from the best; P, the parent of b, owned
    # by a basket holding b; a missing measure last
    dim = pd.DataFrame({"child": ["b", "c"], "parent": ["P", "P"]})
    small = pd.DataFrame({"cust": [1, 1, 2, 3, 3, 4, 5], "item": list("ababcdc")})
    # enough customers for three threads' shares
    trans = pd.concat([small.assign(cust=small["cust"] + 10 * k) for k in range(1200)], ignore_index=True)
    r = zyn.Rules(TIES, dimension=dim)
    for top in (2, None):
        want = zyn.recommend(trans, TIES, id="cust", item="item", top=top, by=by, dimension=dim)
        for threads in (1, 3):
            got = r.recommend(trans, id="cust", item="item", top=top, by=by, threads=threads)
            pd.testing.assert_frame_equal(got, want)
        first = want[want["cust"] == 1]
        # NaN as None: two NaN objects are not equal
        assert [tuple(None if v != v else v for v in rec) for rec in r.recommend_basket(["a", "b"], top=top, by=by)] \
            == [(i, int(rid), *(None if v != v else v for v in m)) for i, rid, *m in
                first[["item", "RULEID", "confidence", "lift", "support"]].itertuples(index=False)]
    assert len(first) == 5 and "P" not in set(first["item"]) and "b" not in set(first["item"])
    if by == "confidence":
        assert [tuple(v) for v in first[["item", "RULEID", "support"]].itertuples(index=False)][:2] == \
            [("z", 3, 5.0), ("w", 3, 6.0)]


@pytest.mark.filterwarnings("ignore::zyn.ZynWarning")   # the step's notes on numeric items
@pytest.mark.parametrize("case", ["numbers", "norm"])
def test_recommended_items_are_named_as_the_engine_names_them(retail, case):
    trans, rules, options = retail["trans"], retail["assoc"], {}
    if case == "numbers":
        # rule items 2.0 (float columns with gaps) and transaction items 2: one item "2"
        code = {p: i for i, p in enumerate(sorted(set(trans["product"])))}
        trans = trans.assign(product=trans["product"].map(code))
        rules = rules.assign(**{c: rules[c].map(code) for c in ("ITEM1", "ITEM2", "ITEM3")})
    else:
        # " bread" owns "Bread"; the engine names the item "BREAD"
        trans = trans.assign(product=" " + trans["product"].str.lower())
        options = {"norm": True}
    want = zyn.recommend(trans, rules, id="cust", item="product", top=3, **options)
    got = zyn.Rules(rules, **options).recommend(trans, id="cust", item="product", top=3)
    pd.testing.assert_frame_equal(got.reset_index(drop=True), want.reset_index(drop=True))


def test_score_and_recommend_take_a_rules_with_its_own_options():
    rng = np.random.default_rng(21)
    rules = random_rules(rng, 30)
    trans = random_transactions(rng, 200)
    r = zyn.Rules(rules, hierarchy=[HIERARCHY])
    pd.testing.assert_frame_equal(zyn.score(trans, r, id="cust", item="item", no_rhs=True),
                                  r.score(trans, id="cust", item="item", no_rhs=True))
    pd.testing.assert_frame_equal(zyn.recommend(trans, r, id="cust", item="item", top=2),
                                  r.recommend(trans, id="cust", item="item", top=2))
    with pytest.raises(ValueError, match="hierarchy"):
        zyn.score(trans, r, id="cust", item="item", hierarchy=[HIERARCHY])
    # identifiers that are not whole: RULEID float64, as zyn.score gives it
    halves = rules.assign(RULEID=rules["RULEID"] + 0.5)
    got = zyn.Rules(halves).score(trans, id="cust", item="item", include_all=True)
    pd.testing.assert_frame_equal(got, zyn.score(trans, halves, id="cust", item="item", include_all=True))
    assert got["RULEID"].dtype == "float64"
    with pytest.raises(TypeError):
        zyn.Rules(rules, norm="yes")


def test_concurrent_calls_equal_serial_calls():
    rng = np.random.default_rng(5)
    rules = random_rules(rng, 50)
    r = zyn.Rules(rules, hierarchy=[HIERARCHY])
    batches = [random_transactions(np.random.default_rng(100 + k), 400) for k in range(8)]
    bad = pd.DataFrame({"cust": [1, 1], "item": ["A", "P"]})
    serial = [r.score(b, id="cust", item="item", no_rhs=k % 2 == 0) for k, b in enumerate(batches)]
    got = [None] * 8
    failures = []
    start = threading.Barrier(8)

    def work(k):
        start.wait()
        try:
            for _ in range(5):
                got[k] = r.score(batches[k], id="cust", item="item", no_rhs=k % 2 == 0, threads=2)
                if k == 3:
                    # a thread that raises does not disturb the others
                    with pytest.raises(zyn.CartrecError):
                        r.score(bad, id="cust", item="item")
        except Exception as e:   # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for a, b in zip(got, serial):
        pd.testing.assert_frame_equal(a, b)


def test_a_changed_rules_frame_changes_what_score_gives_and_nothing_in_a_rules():
    rules = pd.DataFrame({"RULEID": [1], "LHS": [1], "RHS": [1], "COUNT": [1], "CONF": [50.0], "LIFT": [1.0],
                          "SUPPORT": [1.0], "ITEM1": ["a"], "ITEM2": ["b"]})
    trans = pd.DataFrame({"cust": [1, 1, 2, 2], "item": ["a", "b", "a", "c"]})
    loaded = zyn.Rules(rules)
    assert zyn.score(trans, rules, id="cust", item="item")["cust"].tolist() == [1]
    rules.loc[0, "ITEM2"] = "c"
    # the same DataFrame object, changed: the next call scores the new rules
    assert zyn.score(trans, rules, id="cust", item="item")["cust"].tolist() == [2]
    # the Rules made before the change keeps the rules it copied
    assert loaded.score(trans, id="cust", item="item")["cust"].tolist() == [1]


def test_pickle_round_trip_by_rules_data():
    rng = np.random.default_rng(3)
    rules = random_rules(rng, 30)
    trans = random_transactions(rng, 200)
    r = zyn.Rules(rules, hierarchy=[HIERARCHY])
    want = r.score(trans, id="cust", item="item")
    data = pickle.dumps(r)
    assert pickle.loads(data) is r              # the one this process built
    _ruleset._by_content.clear()
    builds = _ruleset.index_builds()
    again = pickle.loads(data)
    assert again is not r and _ruleset.index_builds() == builds + 1
    pd.testing.assert_frame_equal(again.score(trans, id="cust", item="item"), want)


def test_mlxtend_association_rules_frame():
    frame = pd.DataFrame({"antecedents": [frozenset({"a"}), frozenset({"a", "b"})],
                          "consequents": [frozenset({"b"}), frozenset({"c"})],
                          "support": [0.2, 0.1], "confidence": [0.5, 0.8], "lift": [1.5, 2.0]})
    trans = pd.DataFrame({"cust": [1, 1, 2], "item": ["a", "b", "a"]})
    got = zyn.Rules(frame).score(trans, id="cust", item="item", no_rhs=True)
    pd.testing.assert_frame_equal(got, zyn.score(trans, frame, id="cust", item="item", no_rhs=True))
    assert got["RULEID"].tolist() == [2, 1]
    recs = zyn.Rules(frame).recommend_basket(["a"])
    assert recs == [("b", 1, 50.0, 1.5, 20.0)]


BAD_RULES = [
    ({"LHS": [1, np.nan]}, "RULES observation 2: LHS is missing."),
    ({"LHS": [1, 7]}, "RULES observation 2: LHS + RHS = 8 asks for more item variables"),
]


@pytest.mark.parametrize("change, message", BAD_RULES)
def test_bad_rules_raise_at_construction_with_the_steps_messages(change, message):
    rules = pd.DataFrame({"RULEID": [1, 2], "LHS": [1, 1], "RHS": [1, 1], "COUNT": [1, 1], "CONF": [1.0, 1.0],
                          "LIFT": [1.0, 1.0], "SUPPORT": [1.0, 1.0], "ITEM1": ["a", "b"], "ITEM2": ["b", "c"]})
    for k, v in change.items():
        rules[k] = v
    trans = pd.DataFrame({"cust": [1], "item": ["a"]})
    with pytest.raises(zyn.CartrecError) as step:
        zyn.score(trans, rules, id="cust", item="item")
    with pytest.raises(zyn.CartrecError) as loaded:
        zyn.Rules(rules)
    assert loaded.value.code == step.value.code == 1012
    assert message in str(loaded.value)
    assert loaded.value.messages == step.value.messages


def test_bad_transactions_raise_and_leave_the_rules_usable():
    rules = random_rules(np.random.default_rng(8), 30)
    r = zyn.Rules(rules, hierarchy=[HIERARCHY])
    good = random_transactions(np.random.default_rng(9), 300)
    want = r.score(good, id="cust", item="item")
    bad = pd.concat([good, pd.DataFrame({"cust": [99999], "item": ["Q"], "t": [0.0]})], ignore_index=True)
    with pytest.raises(zyn.CartrecError) as err:
        r.score(bad, id="cust", item="item", threads=3)
    with pytest.raises(zyn.CartrecError) as step:
        zyn.score(bad, rules, id="cust", item="item", hierarchy=[HIERARCHY])
    assert err.value.code == step.value.code == 1008
    assert 'Transaction item "Q" also appears in the' in str(err.value)
    with pytest.raises(zyn.CartrecError):
        r.recommend_basket(["A", "Q"])
    with pytest.raises(ValueError, match="threads"):
        r.score(good, id="cust", item="item", threads=0)
    with pytest.raises(TypeError, match="threads"):
        r.score(good, id="cust", item="item", threads=2.5)
    with pytest.raises(ValueError):
        r.recommend_basket(["A"], by="count")
    pd.testing.assert_frame_equal(r.score(good, id="cust", item="item"), want)


def test_ctrl_c_stops_a_long_call_early(tmp_path):
    # The same call is made twice: once whole, to know how long it takes on this machine
    # now, then interrupted just after it starts; the interrupted call must end long before
    # a whole one would (wall-clock bounds would be a timing test on a shared machine; the
    # latency itself is measured by the bench).
    script = textwrap.dedent("""
        import sys, time
        import numpy as np, pandas as pd
        import zyn
        rng = np.random.default_rng(1)
        items = [f"i{k}" for k in range(200)]
        rows = [{"RULEID": r + 1, "LHS": 1, "RHS": 1, "COUNT": 1, "CONF": 1.0, "LIFT": 1.0, "SUPPORT": 1.0,
                 "ITEM1": items[r % 200], "ITEM2": items[(r * 7 + 1) % 200]} for r in range(4000)]
        r = zyn.Rules(pd.DataFrame(rows))
        n = 6_000_000
        trans = pd.DataFrame({"cust": np.repeat(np.arange(n // 30), 30),
                              "item": pd.Categorical.from_codes(rng.integers(0, 200, n), items)})
        began = time.monotonic()
        r.score(trans, id="cust", item="item", threads=1)
        whole = time.monotonic() - began
        print("start", whole, flush=True)
        began = time.monotonic()
        try:
            r.score(trans, id="cust", item="item", threads=1)
            print("finished", time.monotonic() - began, flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - began, flush=True)
    """)
    env = dict(os.environ)
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, env=env)
    try:
        line = proc.stdout.readline().split()
        assert line[:1] == ["start"]
        whole = float(line[1])
        time.sleep(0.05)
        proc.send_signal(signal.SIGINT)
        line = proc.stdout.readline().split()
        assert line[:1] == ["interrupted"], line
        assert float(line[1]) < whole / 2, (line, whole)
        assert proc.wait(timeout=60) == 0
    finally:
        proc.kill()
