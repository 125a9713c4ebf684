"""zyn.Rules reads a frame's columns as they stand (object, str and categorical items in
the extension, one int64 ID column numbered by run, the request's checks kept by what
they read, the result frame made of its blocks): the same rows, dtypes and errors as
zyn.score for the item and ID columns users have, on 1, 2 and 7 threads and on frames
long enough to be read and placed on several threads."""

import warnings

import numpy as np
import pandas as pd
import pytest

import zyn

ITEMS = ["A", "B", "C", "D", "E", "F", "G", "H", "café", "Ω"]


def rules_of(rng, n=60):
    rows = []
    for r in range(n):
        items = list(rng.choice(ITEMS, int(rng.integers(2, 4)), replace=False))
        rows.append({"RULEID": r + 1, "LHS": 1, "RHS": len(items) - 1, "COUNT": 5,
                     "CONF": float(rng.integers(1, 90)), "LIFT": float(rng.integers(1, 5)), "SUPPORT": 2.0,
                     **{f"ITEM{i + 1}": v for i, v in enumerate(items)}})
    return pd.DataFrame(rows)


@pytest.fixture(scope="module")
def case():
    rng = np.random.default_rng(25)
    sizes = rng.integers(1, 12, 7000)
    cust = np.repeat(np.arange(len(sizes)) * 3 + 11, sizes)     # about 45,000 rows
    items = rng.choice(ITEMS, len(cust))
    return rules_of(rng), cust, items


def with_missing(items):
    values = pd.array(items, dtype=object).to_numpy().copy()
    values[::97] = None
    values[5::89] = np.nan
    return values


# item columns: (name, column from the items)
ITEM_COLUMNS = [
    ("object", lambda v: pd.array(v, dtype=object)),
    ("object with None and NaN", with_missing),
    ("str subclass", lambda v: np.array([np.str_(x) for x in v], dtype=object)),
    ("object with numbers", lambda v: np.array([x if i % 5 else i % 3 for i, x in enumerate(v)], dtype=object)),
    ("str dtype with NA", lambda v: pd.array(with_missing(v), dtype="string")),
    ("categorical", lambda v: pd.Categorical(v)),
    ("categorical with missing and unused", lambda v: pd.Categorical(with_missing(v), categories=ITEMS + ["Z"])),
]


@pytest.mark.parametrize("name, make", ITEM_COLUMNS, ids=[n for n, _m in ITEM_COLUMNS])
def test_item_columns_read_as_zyn_score_reads_them(case, name, make):
    rules, cust, items = case
    trans = pd.DataFrame({"cust": cust, "item": make(items)})
    r = zyn.Rules(rules)
    for options in ({}, {"no_rhs": True, "include_all": True}):
        want = zyn.score(trans, rules, id="cust", item="item", **options)
        assert len(want) > 1000
        for threads in (1, 2, 7):
            pd.testing.assert_frame_equal(r.score(trans, id="cust", item="item", threads=threads, **options), want)
    want = zyn.recommend(trans, rules, id="cust", item="item", top=2)
    for threads in (1, 7):
        pd.testing.assert_frame_equal(r.recommend(trans, id="cust", item="item", top=2, threads=threads), want)


def test_numeric_items_as_zyn_score_reads_them():
    rng = np.random.default_rng(3)
    numbers = [1, 2, 3, 4, 5, 6, 17, 250]
    rows = []
    for r in range(40):
        items = list(rng.choice(numbers, 2, replace=False))
        rows.append({"RULEID": r + 1, "LHS": 1, "RHS": 1, "COUNT": 1, "CONF": 1.0 + r, "LIFT": 1.0,
                     "SUPPORT": 1.0, "ITEM1": str(items[0]), "ITEM2": str(items[1])})
    rules = pd.DataFrame(rows)
    cust = np.repeat(np.arange(5000), 6)
    for values in (rng.choice(numbers, len(cust)), rng.choice(numbers, len(cust)).astype("float64")):
        trans = pd.DataFrame({"cust": cust, "item": values})
        want = zyn.score(trans, rules, id="cust", item="item")
        assert len(want) > 1000
        r = zyn.Rules(rules)
        for threads in (1, 2, 7):
            pd.testing.assert_frame_equal(r.score(trans, id="cust", item="item", threads=threads), want)
        pd.testing.assert_frame_equal(r.recommend(trans, id="cust", item="item", threads=7),
                                      zyn.recommend(trans, rules, id="cust", item="item"))


def shuffled_runs(cust):
    # the same customers with their runs in another order, one customer's rows apart
    order = np.argsort(np.repeat(np.random.default_rng(1).permutation(cust.max() + 1), 1)[cust], kind="stable")
    out = cust[order].copy()
    out[-1] = out[0]
    return out


# ID columns: (name, columns from the customer numbers, id=)
ID_COLUMNS = [
    ("int64 in runs", lambda c: {"cust": c}, "cust"),
    ("int64 apart", lambda c: {"cust": shuffled_runs(c)}, "cust"),
    ("int64 one customer met again", lambda c: {"cust": np.concatenate([c[:-5], c[:5]])}, "cust"),
    ("int32", lambda c: {"cust": c.astype("int32")}, "cust"),
    ("object", lambda c: {"cust": np.array([f"c{v}" for v in c], dtype=object)}, "cust"),
    ("categorical", lambda c: {"cust": pd.Categorical(c % 4000)}, "cust"),
    ("Int64 with NA", lambda c: {"cust": pd.Series(c, dtype="Int64").where(c % 7 != 0)}, "cust"),
    ("datetime", lambda c: {"cust": pd.Timestamp("2026-01-01") + pd.to_timedelta(c, unit="min")}, "cust"),
    ("two columns", lambda c: {"store": c % 3, "cust": c // 3}, ["store", "cust"]),
]


@pytest.mark.parametrize("name, make, ids", ID_COLUMNS, ids=[n for n, _m, _i in ID_COLUMNS])
def test_id_columns_come_back_as_zyn_score_gives_them(case, name, make, ids):
    rules, cust, items = case
    trans = pd.DataFrame({**make(cust), "item": pd.array(items, dtype=object)})
    r = zyn.Rules(rules)
    for grouped in (False, True):
        want, warned = with_warnings(lambda: zyn.score(trans, rules, id=ids, item="item", grouped=grouped))
        for threads in (1, 7):
            got, also = with_warnings(lambda: r.score(trans, id=ids, item="item", grouped=grouped, threads=threads))
            pd.testing.assert_frame_equal(got, want)
            assert also == warned


def with_warnings(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught]


def test_kept_checks_still_refuse_what_they_refused(case):
    rules, cust, items = case
    trans = pd.DataFrame({"cust": cust[:500], "item": pd.array(items[:500], dtype=object)})
    r = zyn.Rules(rules)
    r.score(trans, id="cust", item="item", no_rhs=True, min_size=3)
    # equal to the kept call's arguments as values, not as types
    with pytest.raises(TypeError, match="no_rhs"):
        r.score(trans, id="cust", item="item", no_rhs=1, min_size=3)
    with pytest.raises(TypeError, match="min_size"):
        r.score(trans, id="cust", item="item", no_rhs=True, min_size=3.0)
    # another frame of the same labels whose item column is a number: read its own way
    numeric = pd.DataFrame({"cust": cust[:500], "item": np.ones(500)})
    pd.testing.assert_frame_equal(r.score(numeric, id="cust", item="item"),
                                  zyn.score(numeric, rules, id="cust", item="item"))
    # an unhashable id= is checked afresh every time
    pd.testing.assert_frame_equal(r.score(trans, id=np.array(["cust"]), item="item"),
                                  zyn.score(trans, rules, id="cust", item="item"))
    with pytest.raises(ValueError, match="there is no column 'nope'"):
        r.score(trans.rename(columns={"item": "nope2"}), id="cust", item="nope")


def test_result_frames_are_frames_of_their_own(case):
    rules, cust, items = case
    trans = pd.DataFrame({"cust": cust[:2000], "item": pd.array(items[:2000], dtype=object)})
    r = zyn.Rules(rules)
    one, two = (r.score(trans, id="cust", item="item") for _ in range(2))
    one.columns.values[0] = "changed"
    one["more"] = 1
    one.loc[0, "RULEID"] = pd.NA
    assert list(two.columns) == ["cust", "RULEID"] and two["RULEID"].notna().all()
    both = pd.concat([two, two], ignore_index=True)
    assert both.dtypes.to_dict() == {"cust": np.dtype("int64"), "RULEID": pd.Int64Dtype()}
    pd.testing.assert_frame_equal(two, pd.DataFrame({"cust": two["cust"].to_numpy(),
                                                     "RULEID": two["RULEID"].array}))


def test_public_constructors_give_the_same_frames(case, monkeypatch):
    """The frames made through pandas' internals are those of its public constructors
    (what any other pandas series gets)."""
    from zyn import _frames
    rules, cust, items = case
    frames = [pd.DataFrame({"cust": cust, "item": pd.array(items, dtype=object)}),
              pd.DataFrame({"cust": cust.astype(str), "item": pd.Categorical(items)})]
    r = zyn.Rules(rules)

    def results():
        out = []
        for trans in frames:
            for threads in (1, 7):
                out.append(r.score(trans, id="cust", item="item", threads=threads))
                out.append(r.score(trans, id="cust", item="item", no_rhs=True, threads=threads))
                out.append(r.recommend(trans, id="cust", item="item", top=2, threads=threads))
        return out

    fast = results()
    monkeypatch.setattr(_frames, "BlockManager", None)
    for got, want in zip(results(), fast):
        pd.testing.assert_frame_equal(got, want)
        assert got.index.equals(want.index) and type(got.index) is type(want.index)
