"""zyn.recommend and zyn.dask.recommend: the engine's ranking (TOP=, BY=) as it comes,
against the command line on random cases, and the cases that once went wrong in pandas
(float64 item columns, NORM, all-missing item columns, nullable measures)."""

import json
import random
import subprocess

import numpy as np
import pandas as pd
import pytest

import zyn
from conftest import _zyn_program, as_text

COLUMNS = ["RULEID", "LHS", "RHS", "COUNT", "CONF", "LIFT", "SUPPORT"]


def counted(rows, width=None):
    """Counted-sides rules from (RULEID, left items, right items, CONF)."""
    width = width or max(len(l) + len(r) for _i, l, r, _c in rows)
    data = {c: [] for c in COLUMNS}
    data.update({f"ITEM{k}": [] for k in range(1, width + 1)})
    for rid, lhs, rhs, conf in rows:
        for key, value in zip(COLUMNS, (rid, len(lhs), len(rhs), 1, conf, 1.0, 1.0)):
            data[key].append(value)
        items = list(lhs) + list(rhs)
        for k in range(width):
            data[f"ITEM{k + 1}"].append(items[k] if k < len(items) else None)
    return pd.DataFrame(data)


def pairs(got):
    return list(zip(got["c"], got["item"], got["RULEID"]))


@pytest.mark.parametrize("case", ["float64 items", "float64 items, text transactions"])
def test_a_float64_item_column_names_items_as_the_engine_does(case):
    """ITEM3 holds NaN where a rule is shorter, so pandas keeps it as float64: item 2 is
    still the item 2 (owned, not recommended) and 3 comes back as "3", never "3.0"."""
    rules = pd.DataFrame({"RULEID": [1, 2], "LHS": 1, "RHS": [1, 2], "COUNT": 1, "CONF": [90.0, 80.0],
                          "LIFT": 1.0, "SUPPORT": 1.0, "ITEM1": [1, 1], "ITEM2": [2.0, 3.0],
                          "ITEM3": [np.nan, 2.0]})
    items = [1, 2] if case == "float64 items" else ["1", "2"]
    got = zyn.recommend(pd.DataFrame({"c": ["x", "x"], "item": items}), rules, id="c", item="item")
    assert pairs(got) == [("x", "3", 2)]


def test_norm_owns_an_item_whatever_its_blanks_and_case():
    rules = counted([(1, ["milk"], ["APPLE", "pear"], 70.0)])
    trans = pd.DataFrame({"c": ["x", "x"], "item": ["Milk", " apple"]})
    got = zyn.recommend(trans, rules, id="c", item="item", norm=True)
    assert pairs(got) == [("x", "PEAR", 1)]


def test_an_all_missing_item_column_recommends_no_item():
    rules = counted([(1, ["A"], ["B"], 50.0), (2, ["A"], ["C"], 60.0)])
    rules["ITEM2"] = pd.Series([pd.NA, pd.NA], dtype=object)
    got = zyn.recommend(pd.DataFrame({"c": ["x"], "item": ["A"]}), rules, id="c", item="item")
    assert got.empty and list(got.columns) == ["c", "item", "RULEID", "confidence", "lift", "support"]


def test_nullable_measures_are_numbers_with_missing_values():
    """An Int64 CONF holding <NA>: the rule ranks last by confidence, its confidence NaN."""
    rules = counted([(1, ["A"], ["B"], 50.0), (2, ["A"], ["C"], 60.0), (3, ["A"], ["D"], 40.0)])
    rules["CONF"] = pd.array([50, None, 40], dtype="Int64")
    got = zyn.recommend(pd.DataFrame({"c": ["x"], "item": ["A"]}), rules, id="c", item="item")
    assert pairs(got) == [("x", "B", 1), ("x", "D", 3), ("x", "C", 2)]
    assert got["confidence"].dtype == "float64" and np.isnan(got["confidence"].iloc[2])


def test_itemsets_have_nothing_to_recommend():
    sets = pd.DataFrame({"SETID": [1], "COUNT": 1, "SIZE": 2, "SUPPORT": 1.0, "ITEM1": ["A"], "ITEM2": ["B"]})
    with pytest.raises(ValueError, match="itemsets"):
        zyn.recommend(pd.DataFrame({"c": ["x"], "item": ["A"]}), sets, id="c", item="item")


# ---- random cases against the command line ------------------------------------------

LEAVES = ["A", "B", "C", "D", "E", "Z"]
LINKS = pd.DataFrame({"child": ["A", "B", "C", "D", "P", "Q"], "parent": ["P", "P", "Q", "Q", "G", "G"]})


def random_case(seed):
    """Transactions, rules and the keywords of one random case: association or sequence
    rules, ties and missing measures, right sides of up to three items, NORM, a
    hierarchy or numeric items."""
    rng = random.Random(seed)
    kind = ["association", "sequence"][seed % 2]
    variant = ["plain", "norm", "hierarchy", "numeric"][(seed // 2) % 4]
    leaves = [str(k) for k in range(1, 7)] if variant == "numeric" else LEAVES
    items = leaves[:5] + (["P", "Q", "G"] if variant == "hierarchy" else [])
    rows = []
    for c in range(1, 61):
        for _ in range(rng.randint(1, 5)):
            item = rng.choice(leaves)
            if variant == "norm":
                item = " " * rng.randint(0, 2) + (item.lower() if rng.random() < 0.5 else item)
            rows.append((c, item, rng.randint(0, 9)))
    trans = pd.DataFrame(rows, columns=["cust", "item", "t"])
    if variant == "numeric":
        trans["item"] = trans["item"].astype("int64")
    ids = rng.sample(range(10, 400, 10), 15)

    def measure(values):
        return np.nan if rng.random() < 0.2 else rng.choice(values)

    if kind == "association":
        rules = []
        for rid in ids:
            chosen = rng.sample(items, rng.randint(1, 2) + rng.randint(1, 3))
            nl = rng.randint(1, min(2, len(chosen) - 1))
            rules.append((rid, chosen[:nl], chosen[nl:], measure([40.0, 50.0, 62.5])))
        rules = counted(rules, width=5)
        rules["LIFT"] = [measure([1.5, 2.0]) for _ in ids]
        if variant == "numeric":
            for k in range(1, 6):   # numbers, with NaN where a rule is shorter: float64
                rules[f"ITEM{k}"] = pd.to_numeric(rules[f"ITEM{k}"])
        options = {}
    else:
        isets = {f"ISET{k}": [] for k in (1, 2, 3)}
        nitems = []
        for _rid in ids:
            n = rng.randint(1, 3)
            nitems.append(n)
            for k in (1, 2, 3):
                isets[f"ISET{k}"].append(" & ".join(rng.sample(items, rng.randint(1, 2))) if k <= n else "")
        rules = pd.DataFrame({"RULEID": ids, "NITEMS": nitems, "COUNT": 5,
                              "CONF": [measure([40.0, 50.0]) for _ in ids],
                              "SUPPORT": [measure([5.0, 10.0]) for _ in ids], **isets})
        options = {"time": "t"}
    if variant == "norm":
        options["norm"] = True
    if variant == "hierarchy":
        options["dimension"] = LINKS
    top = rng.choice([None, 1, 2, 3])
    by = rng.choice(["confidence", "lift", "support"])
    return trans, rules, dict(options, top=top, by=by)


def write_csv(df, path):
    """The frame as a CSV file with a schema of its dtypes (texts are not guessed at)."""
    df.to_csv(path.with_suffix(".csv"), index=False)
    fields = []
    for name in df.columns:
        kind = df[name].dtype.kind
        field = {"name": name, "type": {"i": "integer", "f": "number"}.get(kind, "string")}
        if field["type"] == "string":
            field["constraints"] = {"maxLength": 16}
        fields.append(field)
    path.with_suffix(".schema.json").write_text(json.dumps({"fields": fields}))


def command_line(tmp_path, trans, rules, options):
    """The TOP= step of the same case through the zyn command line."""
    write_csv(trans, tmp_path / "tx")
    write_csv(rules, tmp_path / "rules")
    steps = ""
    if "dimension" in options:
        write_csv(options["dimension"], tmp_path / "dim")
        steps += " dimension data=dim child=child parent=parent;"
    if "time" in options:
        steps += " sequence t;"
    by = {"confidence": "conf", "lift": "lift", "support": "support"}[options["by"]]
    top = "all" if options["top"] is None else options["top"]
    norm = " norm" if options.get("norm") else ""
    (tmp_path / "p.zyn").write_text(f"proc cartrec data=tx out=recs top={top} by={by}{norm}; id cust; "
                                    f"target item; rules data=rules;{steps} run;")
    subprocess.run([str(_zyn_program()), "--lib", f"WORK={tmp_path}", str(tmp_path / "p.zyn")],
                   check=True, capture_output=True)
    out = pd.read_csv(tmp_path / "recs.csv", dtype=str, keep_default_na=False)
    return out.drop(columns="RANK").rename(columns={"CONF": "confidence", "LIFT": "lift", "SUPPORT": "support"})


@pytest.mark.parametrize("seed", range(16))
def test_random_cases_equal_the_command_line(tmp_path, seed):
    trans, rules, options = random_case(seed)
    got = zyn.recommend(trans, rules, id="cust", item="item", **options)
    assert got["item"].map(type).eq(str).all()
    pd.testing.assert_frame_equal(as_text(got), command_line(tmp_path, trans, rules, options))


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.mark.parametrize("seed", range(0, 16, 3))
def test_dask_on_worker_processes_equals_one_process(client, seed):
    dd = pytest.importorskip("dask.dataframe")
    import zyn.dask

    trans, rules, options = random_case(seed)
    want = zyn.recommend(trans, rules, id="cust", item="item", **options)
    parts = dd.from_pandas(trans.set_index("cust"), npartitions=3, sort=True)
    got = zyn.dask.recommend(parts, rules, id="cust", item="item", grouped=True, **options).compute()
    pd.testing.assert_frame_equal(got.reset_index(drop=True), want)
