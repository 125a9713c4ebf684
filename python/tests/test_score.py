"""zyn.score and zyn.recommend: types both ways, the four rule layouts, hierarchy and
sequence cases against the command line, ranking and de-duplication, bad input."""

import datetime

import numpy as np
import pandas as pd
import pytest

import zyn
from conftest import RETAIL, as_text


def test_id_columns_keep_their_dtypes_and_values():
    """Every kind of ID column comes back as given, with missing values; RULEID is
    Int64 with <NA> under include_all."""
    ids = pd.DataFrame({
        "s": ["käse", "käse", None, "b"],
        "cat": pd.Categorical(["x", "x", "y", None]),
        "i": pd.array([1, 1, None, 3], dtype="Int64"),
        "f": [0.5, 0.5, np.nan, 2.0],
        "t": pd.to_datetime(["2024-01-01 10:00:00.123456", "2024-01-01 10:00:00.123456", None, "2024-01-02"]),
        "z": pd.to_datetime(["2024-01-01", "2024-01-01", "2024-01-01", "2024-03-01"]).tz_localize("Europe/Berlin"),
        "d": [datetime.date(2024, 1, 1)] * 2 + [None, datetime.date(1960, 5, 6)],
    })
    trans = ids.assign(item=["A", "B", "A", "C"])
    rules = pd.DataFrame({"RULEID": [7], "LHS": [1], "RHS": [1], "COUNT": [1], "CONF": [1.0],
                          "LIFT": [1.0], "SUPPORT": [1.0], "ITEM1": ["A"], "ITEM2": ["B"]})
    got = zyn.score(trans, rules, id=list(ids.columns), item="item", include_all=True)
    want = ids.iloc[[0, 2, 3]].reset_index(drop=True)
    pd.testing.assert_frame_equal(got[list(ids.columns)], want)
    assert got["RULEID"].dtype == "Int64" and got["RULEID"].tolist() == [7, pd.NA, pd.NA]


def test_values_through_the_engine_both_ways():
    """zyn.run hands every column to the engine: texts, numbers, datetimes, dates and
    missing values come back as such."""
    data = pd.DataFrame({
        "s": ["a€", None], "i": [1, 2], "n": pd.array([1, None], dtype="Int64"), "f": [0.25, np.nan],
        "b": [True, False], "t": pd.to_datetime(["2024-05-06 07:08:09", None]),
        "d": [datetime.date(2024, 5, 6), None], "item": ["A", "A"]})
    rules = pd.DataFrame({"RULEID": [1], "LHS": [1], "RHS": [1], "COUNT": [1], "CONF": [1.0],
                          "LIFT": [1.0], "SUPPORT": [1.0], "ITEM1": ["Z"], "ITEM2": ["B"]})
    out = zyn.run("proc cartrec data=tx out=o include all_cust; id s i n f b t d; target item; "
                  "rules data=r; run;", libraries={"tx": data, "r": rules})["o"]
    assert out["s"].tolist() == ["a€", ""]             # a missing text is blank
    # an output numeric is a number: the host does not promise whole values there
    assert out["i"].tolist() == [1.0, 2.0] and out["n"][0] == 1.0 and np.isnan(out["n"][1])
    assert out["f"].tolist()[0] == 0.25 and np.isnan(out["f"][1])
    assert out["b"].tolist() == [1, 0]
    assert out["t"].tolist()[0] == pd.Timestamp("2024-05-06 07:08:09") and out["t"].isna()[1]
    assert out["d"].tolist() == [datetime.date(2024, 5, 6), None]


def _counted(rows):
    """Counted-sides rules: (RULEID, left items, right items, CONF); a side is a
    sequence of items (a str of one-letter items, or a list)."""
    width = max(len(l) + len(r) for _i, l, r, _c in rows)
    data = {"RULEID": [], "LHS": [], "RHS": [], "COUNT": [], "CONF": [], "LIFT": [], "SUPPORT": []}
    data.update({f"ITEM{k}": [] for k in range(1, width + 1)})
    for rid, lhs, rhs, conf in rows:
        items = list(lhs) + list(rhs)
        for key, value in (("RULEID", rid), ("LHS", len(lhs)), ("RHS", len(rhs)), ("COUNT", 1),
                           ("CONF", conf), ("LIFT", conf / 10), ("SUPPORT", 1.0)):
            data[key].append(value)
        for k in range(width):
            data[f"ITEM{k + 1}"].append(items[k] if k < len(items) else None)
    return pd.DataFrame(data)


TRANS = pd.DataFrame({"c": [1, 1, 2, 2, 3], "item": ["A", "B", "A", "C", "B"]})

LAYOUTS = {
    "counted": _counted([(1, "A", "B", 50.0), (2, "B", "A", 50.0), (3, "A", "C", 50.0)]),
    "itemsets": pd.DataFrame({"SETID": [1, 2, 3], "COUNT": 1, "SIZE": [2, 1, 2], "SUPPORT": 1.0, "CONF": 1.0,
                              "ITEM1": ["A", "B", "A"], "ITEM2": ["B", None, "C"]}),
    "arrow": pd.DataFrame({"RULEID": [1, 2, 3], "CONF": 1.0, "COUNT": 1, "EXP_CONF": 1.0, "_LHAND": "x",
                           "_RHAND": "x", "SET_SIZE": 2, "SUPPORT": 1.0, "ITEM1": ["A", "B", "A"],
                           "ITEM2": ["==>", "==>", "=>"], "ITEM3": ["B", "A", "C"]}),
    "sequence": pd.DataFrame({"RULEID": [1, 2, 3], "NITEMS": [2, 2, 1], "CONF": 1.0, "COUNT": 1, "SUPPORT": 1.0,
                              "ISET1": ["A", "A & C", "B"], "ISET2": ["B", "B", None]}),
}


@pytest.mark.parametrize("layout,options,want", [
    ("counted", {}, [(1, 1), (1, 2), (2, 3)]),
    ("counted", {"no_rhs": True}, [(1, 3), (2, 1), (3, 2)]),
    ("itemsets", {}, [(1, 1), (1, 2), (2, 3), (3, 2)]),
    ("arrow", {}, [(1, 1), (1, 2), (2, 3)]),
    ("sequence", {"time": "t"}, [(1, 1), (1, 3), (3, 3)]),
])
def test_each_rule_layout_from_a_dataframe(layout, options, want):
    """Columns the procedure does not read may have any dtype."""
    trans = TRANS.assign(t=[1, 2, 1, 1, 5])
    rules = LAYOUTS[layout].assign(note=pd.Series([pd.Period("2024-01")] * 3, dtype="period[M]"))
    got = zyn.score(trans, rules, id="c", item="item", **options)
    assert sorted(zip(got["c"], got["RULEID"])) == sorted(want)


@pytest.mark.parametrize("program,member,call", [
    ("category.zyn", "catrecs", lambda f: zyn.score(
        f["trans"], f["catrules"], id=["cust", "day"], item="product", no_rhs=True,
        hierarchy=[f["prodcat"], f["catdept"]])),
    ("category.zyn", "catrecs", lambda f: zyn.score(
        f["trans"], f["catrules"], id=["cust", "day"], item="product", no_rhs=True, dimension=f["dim"])),
    ("sequence.zyn", "nextbuy", lambda f: zyn.score(
        f["trans"], f["seqrules"], id="cust", item="product", time="day", same=0,
        window=datetime.timedelta(days=90), no_rhs=True, include_all=True)),
])
def test_hierarchy_and_sequences_equal_the_command_line(retail, cli, program, member, call):
    pd.testing.assert_frame_equal(as_text(call(retail)), cli((RETAIL / program).read_text(), member))


def test_recommend_ranks_drops_owned_and_duplicate_items():
    rules = _counted([
        (1, "A", "B", 50.0),       # B: beaten by rule 2
        (2, "A", "B", 70.0),
        (3, "A", "CA", 60.0),      # right side partly owned: C only
        (4, "A", "D", 40.0),
        (5, "Z", "E", 99.0),       # left side not held
    ])
    trans = pd.DataFrame({"c": ["x", "x", "y"], "item": ["A", "Q", "A"]})
    got = zyn.recommend(trans, rules, id="c", item="item", top=2)
    assert list(zip(got["c"], got["item"], got["RULEID"])) == [
        ("x", "B", 2), ("x", "C", 3), ("y", "B", 2), ("y", "C", 3)]
    by_lift = zyn.recommend(trans, rules, id="c", item="item", by="lift")
    assert by_lift["confidence"].tolist() == [70.0, 60.0, 40.0] * 2
    assert list(by_lift.columns) == ["c", "item", "RULEID", "confidence", "lift", "support"]


def test_recommend_with_a_hierarchy_counts_ancestors_as_owned():
    rules = _counted([(1, ["Milk"], ["Dairy"], 90.0), (2, ["Dairy"], ["Jam"], 80.0), (3, ["Milk"], ["Bread"], 70.0)])
    trans = pd.DataFrame({"c": ["x"], "item": ["Milk"]})
    links = pd.DataFrame({"product": ["Milk", "Jam"], "category": ["Dairy", "Pantry"]})
    got = zyn.recommend(trans, rules, id="c", item="item", hierarchy=[links])
    assert list(zip(got["item"], got["RULEID"])) == [("Jam", 2), ("Bread", 3)]


@pytest.mark.parametrize("change,error,text", [
    ({"id": "nosuch"}, ValueError, "'nosuch'"),
    ({"item": "Item"}, ValueError, "'Item'"),
    ({"time": "item", "rules": LAYOUTS["sequence"]}, TypeError, "'item'"),
    ({"rules": LAYOUTS["sequence"]}, ValueError, "time="),
    ({"rules": TRANS}, ValueError, "no known rule layout"),
    ({"rules": LAYOUTS["counted"].drop(columns="LIFT")}, ValueError, "LIFT"),
    ({"rules": LAYOUTS["counted"].assign(CONF=pd.Series([pd.Period("2024-01")] * 3, dtype="period[M]"))},
     TypeError, "'CONF'"),
    ({"window": 3}, ValueError, "time="),
    ({"min_size": -1}, TypeError, "min_size"),
])
def test_bad_input_is_named_before_any_work(change, error, text):
    args = {"rules": LAYOUTS["counted"], "id": "c", "item": "item"}
    args.update(change)
    with pytest.raises(error, match=text):
        zyn.score(TRANS, args.pop("rules"), **args)


def test_customers_are_runs_of_ids_compared_as_the_procedure_compares_them():
    """Trailing blanks do not count, a missing text is a blank one, NaN equals NaN."""
    trans = pd.DataFrame({"s": ["a", "a ", None, "", "b"], "f": [np.nan, np.nan, 1.0, 1.0, 2.0],
                          "item": ["A", "B", "A", "B", "A"]})
    for ids, want in ((["s"], [0, 2, 4]), (["f"], [0, 2, 4]), (["s", "f"], [0, 2, 4])):
        got = zyn.score(trans, LAYOUTS["counted"], id=ids, item="item", include_all=True)
        pd.testing.assert_frame_equal(got[ids].drop_duplicates().reset_index(drop=True),
                                      trans[ids].iloc[want].reset_index(drop=True))


def test_customers_met_again_are_scored_per_run_with_a_warning():
    trans = pd.DataFrame({"c": ["x", "y", "x"], "item": ["A", "A", "B"]})
    with pytest.warns(zyn.ZynWarning, match=r"Customer 'x' \(row 3\) appears again.*not adjacent: 1\."):
        got = zyn.score(trans, LAYOUTS["counted"], id="c", item="item", include_all=True)
    assert got["c"].tolist() == ["x", "y", "x"]
