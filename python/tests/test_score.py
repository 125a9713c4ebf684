"""zyn.score and zyn.recommend: types both ways, the four rule layouts, hierarchy and
sequence cases against the command line, ranking and de-duplication, bad input."""

import datetime
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import zyn
from conftest import RETAIL, as_text


def test_id_columns_keep_their_dtypes_and_values():
    """Every kind of ID column comes back as given; RULEID is Int64, <NA> under
    include_all for a customer without rules."""
    ids = pd.DataFrame({
        "s": ["käse", "käse", "a", "b"],
        "cat": pd.Categorical(["x", "x", "y", "x"], categories=["y", "x", "unused"]),
        "i": pd.array([1, 1, 2, 3], dtype="Int64"),
        "f": [0.5, 0.5, -1.0, 2.0],
        "t": pd.to_datetime(["2024-01-01 10:00:00.123456", "2024-01-01 10:00:00.123456", "1969-01-01", "2024-01-02"]),
        "z": pd.to_datetime(["2024-01-01", "2024-01-01", "2024-01-01", "2024-03-01"]).tz_localize("Europe/Berlin"),
        "d": [datetime.date(2024, 1, 1)] * 2 + [datetime.date(2000, 2, 29), datetime.date(1960, 5, 6)],
    })
    trans = ids.assign(item=["A", "B", "A", "C"])
    rules = pd.DataFrame({"RULEID": [7], "LHS": [1], "RHS": [1], "COUNT": [1], "CONF": [1.0],
                          "LIFT": [1.0], "SUPPORT": [1.0], "ITEM1": ["A"], "ITEM2": ["B"]})
    got = zyn.score(trans, rules, id=list(ids.columns), item="item", include_all=True)
    want = ids.iloc[[0, 2, 3]].reset_index(drop=True)
    pd.testing.assert_frame_equal(got[list(ids.columns)], want)
    assert got["RULEID"].dtype == "Int64" and got["RULEID"].tolist() == [7, pd.NA, pd.NA]


@pytest.mark.parametrize("rule_ids,dtype", [([7, 8], "Int64"), ([7.0, 8.0], "Int64"), ([7.5, 8.0], "float64")])
def test_rule_ids_are_int64_where_the_rules_are_whole(rule_ids, dtype):
    """One dtype whatever the options and wherever the rows come from: zyn.run gives
    the same as zyn.score."""
    trans = pd.DataFrame({"c": [1, 1, 2], "item": ["A", "B", "A"]})
    rules = pd.DataFrame({"RULEID": rule_ids, "LHS": 1, "RHS": 1, "COUNT": 1, "CONF": 1.0, "LIFT": 1.0,
                          "SUPPORT": 1.0, "ITEM1": ["A", "Z"], "ITEM2": ["B", "Y"]})
    for options in ({}, {"include_all": True}, {"min_size": 5}):
        got = zyn.score(trans, rules, id="c", item="item", **options)
        assert got["RULEID"].dtype == dtype, options
    ran = zyn.run("proc cartrec data=t out=o include all_cust; id c; target item; rules data=r; run;",
                  libraries={"t": trans, "r": rules})["o"]
    scored = zyn.score(trans, rules, id="c", item="item", include_all=True)
    pd.testing.assert_series_equal(ran["RULEID"], scored["RULEID"])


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
    # values out of range, and of the wrong type
    ({"min_size": -1}, ValueError, "min_size: a whole number of at least 0"),
    ({"max_size": 2.0}, TypeError, "max_size: a whole number"),
    ({"num_rules": 0}, ValueError, "num_rules: a whole number of at least 1"),
    ({"time": "t", "window": -1}, ValueError, "window: a whole number of at least 0"),
    ({"time": "t", "same": "1"}, TypeError, "same: a whole number of time units or a timedelta"),
    ({"item": None}, TypeError, "item: a column name"),
    ({"id": None}, TypeError, "id: a column name"),
    ({"id": []}, TypeError, "id: a column name"),
    ({"no_rhs": "False"}, TypeError, "no_rhs: True or False"),
    ({"include_all": 1}, TypeError, "include_all: True or False"),
    ({"grouped": None}, TypeError, "grouped: True or False"),
    ({"hierarchy": pd.DataFrame({"a": [1], "b": [2]})}, TypeError, "hierarchy: a list of DataFrames"),
    # ID columns the procedure would refuse
    ({"id": "ruleid", "trans": TRANS.rename(columns={"c": "ruleid"})}, ValueError,
     "ID variable ruleid has the name of the RULEID variable that OUT= receives"),
    ({"id": ["c", "c"]}, ValueError, "ID variable c is named more than once"),
    ({"trans": pd.concat([TRANS, TRANS[["c"]]], axis=1)}, ValueError, "'c' is given to more than one column"),
])
def test_bad_input_is_named_before_any_work(change, error, text):
    args = {"rules": LAYOUTS["counted"], "id": "c", "item": "item", "trans": TRANS.assign(t=1)}
    args.update(change)
    with pytest.raises(error, match=re.escape(text) if "(" in text else text):
        zyn.score(args.pop("trans"), args.pop("rules"), **args)


@pytest.mark.parametrize("change,error,text", [
    ({"top": 0}, ValueError, "top: a whole number of at least 1"),
    ({"top": True}, TypeError, "top: a whole number"),
    ({"by": "conf"}, ValueError, "by: one of confidence, lift, support"),
    ({"by": None}, TypeError, "by: one of"),
    ({"no_rhs": False}, TypeError, "recommend() sets no_rhs itself"),
    ({"item": "confidence", "trans": TRANS.rename(columns={"item": "confidence"})}, ValueError,
     "'confidence' is one the recommendations have for another column"),
])
def test_bad_recommend_input(change, error, text):
    args = {"id": "c", "item": "item", "trans": TRANS}
    args.update(change)
    with pytest.raises(error, match=re.escape(text)):
        zyn.recommend(args.pop("trans"), LAYOUTS["counted"], **args)


def test_customers_are_grouped_by_their_id_values():
    """Rows of one customer need not be adjacent (customer 1 owns b, so a => b is not
    recommended, nor scored under NO_RHS); customers come in the order of their first
    rows; values compare as pandas compares them; rows with a missing ID are left out."""
    rules = _counted([(1, "a", "b", 50.0), (2, "x", "y", 40.0)])
    trans = pd.DataFrame({"c": [1, 2, 1], "item": ["a", "x", "b"]})
    assert zyn.recommend(trans, rules, id="c", item="item")[["c", "item"]].values.tolist() == [[2, "y"]]
    assert zyn.score(trans, rules, id="c", item="item", no_rhs=True)["c"].tolist() == [2]
    # texts as pandas compares them: a trailing blank makes another customer; None is missing
    trans = pd.DataFrame({"s": ["a", "b", "a ", None, "a", ""], "f": [1.0, np.nan, 1.0, 1.0, 1.0, 2.0],
                          "item": ["A", "A", "A", "A", "B", "A"]})
    for ids, want in ((["s"], [("a",), ("b",), ("a ",), ("",)]), (["f"], [(1.0,), (2.0,)]),
                      (["s", "f"], [("a", 1.0), ("a ", 1.0), ("", 2.0)])):
        got = zyn.score(trans, LAYOUTS["counted"], id=ids, item="item", include_all=True)
        assert list(got[ids].drop_duplicates().itertuples(index=False, name=None)) == want, ids
    # "a" bought A and B over two rows apart: one basket, rule 1 (A => B) found
    got = zyn.score(trans, LAYOUTS["counted"], id="s", item="item")
    assert got.values.tolist() == [["a", 1], ["a", 2]]


def test_grouped_keeps_the_rows_order_with_a_warning():
    trans = pd.DataFrame({"c": ["x", "y", "x", None], "item": ["A", "A", "B", "A"]})
    with pytest.warns(zyn.ZynWarning, match=r"Customer 'x' \(row 3\) appears again.*grouped=False.*not adjacent: 1\."):
        got = zyn.score(trans, LAYOUTS["counted"], id="c", item="item", include_all=True, grouped=True)
    assert got["c"].tolist() == ["x", "y", "x"]
    with warnings.catch_warnings():
        warnings.simplefilter("error", zyn.ZynWarning)
        assert zyn.score(trans, LAYOUTS["counted"], id="c", item="item", include_all=True)["c"].tolist() == ["x", "x", "y"]
