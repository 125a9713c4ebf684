"""zyn.score and zyn.recommend: the procedure from keywords, on DataFrames.

The customer's ID columns are not handed to the procedure: the rows are grouped into
customers (_customers.py), each customer is numbered, the numbers are the one ID
variable, and the OUT= rows are mapped back to the caller's own ID values. So the ID
columns come back with their dtypes untouched, and no ID text is converted either way.
"""

from __future__ import annotations

import datetime
from collections.abc import Sequence
from typing import Optional, Union

import numpy as np
import pandas as pd
from pandas.api import types as pdt

from . import _checks, _frames, _rules, _ruleset
from ._customers import Customers
from ._keywords import checked_keywords
from ._run import WORK, execute

_NAME = _checks.NAME
_CUSTOMER = "_ZYNCUST"
_BY = ("confidence", "lift", "support")

IdColumns = Union[str, Sequence[str]]
TimeAmount = Optional[Union[int, datetime.timedelta, np.timedelta64, pd.Timedelta]]


class Request:
    """A checked score request: everything known to be wrong is raised here, before any
    work starts."""

    def __init__(self, transactions, rules, id, item, time=None, same=None, window=None, no_rhs=False,
                 include_all=False, min_size=None, max_size=None, norm=False, hierarchy=None,
                 dimension=None, num_rules=None, columns=None, grouped=False, whole_ids=None, layout=None):
        # whole_ids, layout: whether the rules' identifiers are whole and their layout,
        # when the caller decided them once (a zyn.Rules); else read from the rules at
        # every request
        if not isinstance(transactions, pd.DataFrame):
            raise TypeError(f"transactions: a DataFrame is needed, not {type(transactions).__name__}")
        _checks.unique_columns(transactions, "transactions")
        present = list(transactions.columns if columns is None else columns)
        self.ids = _checks.id_columns(id, present)
        self.item = _checks.variable_name(_checks.column_name(item, "item", present), "item")
        self.time = None if time is None else _checks.variable_name(_checks.column_name(time, "time", present), "time")
        self.date_time = False
        if time is not None:
            dtype = transactions[time].dtype
            self.date_time = pdt.is_object_dtype(dtype) and pdt.infer_dtype(transactions[time], skipna=True) == "date"
            numeric = pdt.is_numeric_dtype(dtype) and not pdt.is_bool_dtype(dtype)
            if not (numeric or pdt.is_datetime64_any_dtype(dtype) or pdt.is_timedelta64_dtype(dtype)
                    or self.date_time or (pdt.is_object_dtype(dtype) and len(transactions) == 0)):
                raise TypeError(f"time: column {time!r} has the dtype {dtype}; a number, datetime, "
                                "date or timedelta column is needed")
        elif same is not None or window is not None:
            raise ValueError("same= and window= need a time= column")
        tdtype = transactions[time].dtype if time is not None else None
        self.same = _checks.time_amount(same, "same", tdtype, self.date_time)
        self.window = _checks.time_amount(window, "window", tdtype, self.date_time)
        self.min_size = _checks.whole(min_size, "min_size")
        self.max_size = _checks.whole(max_size, "max_size")
        self.num_rules = _checks.whole(num_rules, "num_rules", 1)
        self.no_rhs = _checks.flag(no_rhs, "no_rhs")
        self.include_all = _checks.flag(include_all, "include_all")
        self.norm = _checks.flag(norm, "norm")
        self.grouped = _checks.flag(grouped, "grouped")
        self.layout = _rules.recognise(rules) if layout is None else layout
        self.whole_rule_ids = whole_rule_ids(rules, self.layout) if whole_ids is None else whole_ids
        if self.layout.code == _rules.SEQUENCE and time is None:
            raise ValueError("rules: sequence rules (ISET1, ISET2, ...) need a time= column")
        if hierarchy is not None and dimension is not None:
            raise ValueError("hierarchy= and dimension= are two ways to give one hierarchy; give one")
        if isinstance(hierarchy, (pd.DataFrame, str)) or not (hierarchy is None or isinstance(hierarchy, Sequence)):
            raise TypeError("hierarchy: a list of DataFrames (child, parent), one per level, is needed")
        self.hierarchy = list(hierarchy or [])
        if len(self.hierarchy) > 20:
            raise ValueError("hierarchy: at most 20 levels")
        for k, h in enumerate(self.hierarchy, 1):
            if not isinstance(h, pd.DataFrame) or h.shape[1] < 2:
                raise TypeError(f"hierarchy: level {k} is not a DataFrame of child and parent columns")
        self.dimension = dimension
        if dimension is not None:
            if not isinstance(dimension, pd.DataFrame) or dimension.shape[1] < 2:
                raise TypeError("dimension: a DataFrame of child and parent columns is needed")
            for c in dimension.columns[:2]:
                if not isinstance(c, str) or not _NAME.match(c):
                    raise ValueError(f"dimension: the column name {c!r} is not a variable name")
        if _CUSTOMER in (item, time):
            raise ValueError(f"the column name {_CUSTOMER} is the package's own; rename the column")

    def program(self, more=""):
        """The step for this request; `more`: further CARTREC options (TOP=, BY=)."""
        options = ["no_rhs"] * self.no_rhs + ["include all_cust"] * self.include_all + ["norm"] * self.norm
        if self.min_size is not None:
            options.append(f"minsz={self.min_size}")
        if self.max_size is not None:
            options.append(f"maxsz={self.max_size}")
        if more:
            options.append(more)
        lines = [f"proc cartrec data=zdata out=zout {' '.join(options)};",
                 f"  id {_CUSTOMER};", f"  target {self.item};",
                 "  rules data=zrules" + (f" numrules={self.num_rules}" if self.num_rules else "") + ";"]
        if self.time is not None:
            seq = f"  sequence {self.time}"
            if self.same is not None:
                seq += f" same={self.same}"
            if self.window is not None:
                seq += f" window={self.window}"
            lines.append(seq + ";")
        if self.hierarchy:
            lines.append("  hierarchy data=" + " ".join(f"zhier{k}" for k in range(1, len(self.hierarchy) + 1)) + ";")
        if self.dimension is not None:
            child, parent = self.dimension.columns[:2]
            lines.append(f"  dimension data=zdim child={child} parent={parent};")
        lines.append("run;")
        return "\n".join(lines)


def whole_rule_ids(rules, layout):
    """Whether every rule identifier present is whole: OUT= RULEID is Int64 then, else
    float64 (decided by the rules, so that every part of a Dask result agrees)."""
    col = layout.column("SETID" if layout.code == _rules.ITEMSETS else "RULEID")
    if col is None:
        return True
    values = pd.to_numeric(rules[col], errors="coerce").to_numpy(dtype="float64", na_value=np.nan)
    present = values[~np.isnan(values)]
    return bool(((present == np.trunc(present)) & (np.abs(present) < 2.0 ** 63)).all())


def rules_table(rules, layout):
    """The rules as a memory table, converted at every call: a DataFrame may have
    changed since the last (a zyn.Rules converts once and keeps its own copy)."""
    return _frames.to_table(rules, "rules", columns=layout.read_columns())


def run_request(request, transactions, rules, options=""):
    """Runs the request, with further CARTREC options: OUT= as the engine wrote it (None
    when it wrote none) and the customers."""
    customers = request.customers = Customers(transactions, request.ids, request.grouped)
    data = _zyn_table(transactions, request, customers)
    memory = {"zdata": data, "zrules": rules_table(rules, request.layout)}
    for k, h in enumerate(request.hierarchy, 1):
        memory[f"zhier{k}"] = _frames.to_table(h, f"hierarchy level {k}", columns=list(h.columns[:2]))
    if request.dimension is not None:
        memory["zdim"] = _frames.to_table(request.dimension, "dimension", columns=list(request.dimension.columns[:2]))
    program = request.program(options)
    _lines, outputs, _codes, failure = execute(program, {WORK: memory})
    if failure is not None:
        raise failure
    return outputs[WORK].get("ZOUT"), customers


def score_customers(request, transactions, rules):
    """Runs the request: the customer numbers of the OUT= rows as runs (numbers, rows
    each), their RULEID values (Int64 or float64, see whole_rule_ids), and the first
    row of every customer."""
    out, customers = run_request(request, transactions, rules)
    if out is None:
        empty = np.zeros(0, dtype="int64")
        return (empty, empty), rule_ids(empty, request.whole_rule_ids), customers.starts
    names = [c[0].upper() for c in out.columns()]
    rid = names.index("RULEID")
    ints = out.whole_numbers(rid) if request.whole_rule_ids and not request.include_all else None
    values = rule_ids(out.numbers(rid) if ints is None else ints, request.whole_rule_ids)
    return out.runs(names.index(_CUSTOMER)), values, customers.starts


def _zyn_table(transactions, request, customers):
    from . import _zyn
    table = _zyn.Table()
    table.add_numeric(_CUSTOMER, "integer", customers.number.astype("float64"))
    cols = [request.item] + ([request.time] if request.time is not None else [])
    for c in cols:
        _frames._add_column(table, c, customers.take(transactions[c]), "transactions")
    return table


def rule_ids(values, whole):
    """RULEID values: Int64 (missing: <NA>) when the rules' identifiers are whole,
    float64 otherwise."""
    if not whole:
        return np.asarray(values, dtype="float64")
    if values.dtype.kind == "i":
        return pd.arrays.IntegerArray(values, np.zeros(len(values), dtype=bool))
    return _frames.whole_numbers(values, True)


def first_rows(transactions, ids, starts, cust_runs, **more):
    """The ID values of the customers in `cust_runs` (numbers into `starts`, their first
    rows, and how many rows each), column by column: a column's values are taken once
    per run, then repeated (a frame-wide take copies more and costs twice as much)."""
    cust, counts = cust_runs
    columns = {}
    for c in ids:
        s = transactions[c]
        if isinstance(s.dtype, np.dtype):
            columns[c] = np.repeat(s.to_numpy()[starts[cust]], counts)
        else:
            columns[c] = s.array.take(np.repeat(starts[cust], counts))
    columns.update(more)
    return pd.DataFrame(columns, copy=False)


_SHARED_PARAMETERS = """\
    id : str or list of str
        The customer's ID column(s). A customer is a combination of ID values, as
        pandas groupby compares them; rows with a missing ID value (None, NaN, NaT,
        pd.NA) belong to no customer and are left out, as groupby leaves them out. No
        ID column may be named RULEID (in any case) or be named twice.
    item : str
        The item column (its values are compared as text; numbers by their own text).
    time : str, optional
        The time column of sequence rules: numbers, datetimes (seconds), dates (days)
        or timedeltas (seconds).
    same, window : int or timedelta, optional
        SAME= and WINDOW= (at least 0) in the time column's units, or as timedeltas.
    min_size, max_size : int, optional
        MINSZ= and MAXSZ= (at least 0): baskets of fewer or more rows are dropped.
    norm : bool, default False
        NORM: item texts compared without their leading blanks and upper-cased.
    hierarchy : list of DataFrame, optional
        One DataFrame per level (at most 20), child in the first column and parent in
        the second.
    dimension : DataFrame, optional
        One such DataFrame whose column names are used; not with `hierarchy`.
    num_rules : int, optional
        NUMRULES= (at least 1): how many rules are read.
    grouped : bool, default False
        False: the rows of a customer are brought together wherever they are (a
        stable sort: customers in the order of their first rows). True: the rows keep
        their order and each run of equal ID values is a basket, as the command line
        reads a data set; a customer met again after others is scored once per run,
        with a ZynWarning.
"""

_SHARED_RAISES = """\
    TypeError
        For a value of the wrong type (a column name that is not a str, an option
        that is not a bool or a whole number).
    ValueError
        For a value out of range, a column that is not there, an ID column named
        RULEID or named twice, or rules in no known layout.
    CartrecError
        When the step ends with code 1008 or above.
    KeyboardInterrupt
        On Ctrl-C: the step stops at once.
"""


def _doc(text):
    return text.replace("{parameters}", _SHARED_PARAMETERS).replace("{raises}", _SHARED_RAISES)


@checked_keywords()
def score(transactions: pd.DataFrame, rules: pd.DataFrame, *, id: IdColumns, item: str,
          time: str | None = None, same: TimeAmount = None, window: TimeAmount = None, no_rhs: bool = False,
          include_all: bool = False, min_size: int | None = None, max_size: int | None = None,
          norm: bool = False, hierarchy: Sequence[pd.DataFrame] | None = None,
          dimension: pd.DataFrame | None = None, num_rules: int | None = None,
          grouped: bool = False) -> pd.DataFrame:
    if _ruleset.is_rules(rules):
        return _ruleset.loaded_call(rules, "score", transactions, dict(
            id=id, item=item, time=time, same=same, window=window, no_rhs=no_rhs, include_all=include_all,
            min_size=min_size, max_size=max_size, norm=norm, hierarchy=hierarchy, dimension=dimension,
            num_rules=num_rules, grouped=grouped))
    rules = _ruleset.rules_frame(rules)
    request = Request(transactions, rules, id, item, time, same, window, no_rhs, include_all,
                      min_size, max_size, norm, hierarchy, dimension, num_rules, grouped=grouped)
    cust, ids, starts = score_customers(request, transactions, rules)
    return first_rows(transactions, request.ids, starts, cust, RULEID=ids)


score.__doc__ = _doc("""Scores every customer's basket against the rules; one row per rule written.

    Parameters
    ----------
    transactions : DataFrame
        One row per item bought.
    rules : DataFrame or Rules
        Rules in any of the four rule layouts, recognised from their columns, or
        mlxtend's association_rules frame; or a zyn.Rules, loaded once (norm,
        hierarchy, dimension and num_rules are then its own and not given here).
{parameters}    no_rhs : bool, default False
        NO_RHS: a rule is matched on its left side, and not written when the basket
        already holds its right side.
    include_all : bool, default False
        INCLUDE ALL_CUST: a customer without rules gets one row with RULEID <NA>.

    Returns
    -------
    DataFrame
        The ID columns (the caller's values and dtypes) and RULEID: Int64 when the
        rules' identifiers are whole, float64 otherwise. Customers in the order of
        their first rows.

    Raises
    ------
{raises}""")


@checked_keywords(refused={"no_rhs": "recommend() sets no_rhs itself",
                           "include_all": "recommend() sets include_all itself"})
def recommend(transactions: pd.DataFrame, rules: pd.DataFrame, *, id: IdColumns, item: str,
              top: int | None = None, by: str = "confidence", time: str | None = None,
              same: TimeAmount = None, window: TimeAmount = None, min_size: int | None = None,
              max_size: int | None = None, norm: bool = False,
              hierarchy: Sequence[pd.DataFrame] | None = None, dimension: pd.DataFrame | None = None,
              num_rules: int | None = None, grouped: bool = False) -> pd.DataFrame:
    by = _checks.choice(by, "by", _BY)
    top = _checks.whole(top, "top", 1)
    if _ruleset.is_rules(rules):
        return _ruleset.loaded_call(rules, "recommend", transactions, dict(
            id=id, item=item, top=top, by=by, time=time, same=same, window=window, min_size=min_size,
            max_size=max_size, norm=norm, hierarchy=hierarchy, dimension=dimension, num_rules=num_rules,
            grouped=grouped))
    rules = _ruleset.rules_frame(rules)
    request = Request(transactions, rules, id, item, time, same, window, True, False, min_size, max_size,
                      norm, hierarchy, dimension, num_rules, grouped=grouped)
    if item in _BY or item.upper() == _checks.RULEID or item in request.ids:
        raise ValueError(f"item: the column name {item!r} is one the recommendations have for another column")
    if request.layout.code == _rules.ITEMSETS:
        raise ValueError("rules: itemsets (SETID, SIZE) have no right side to recommend")
    ranking = f"top={'all' if top is None else top} by={_BY_OPTION[by]}"
    out, customers = run_request(request, transactions, rules, ranking)
    return ranked_rows(request, transactions, out, customers.starts)


recommend.__doc__ = _doc("""Items to recommend to every customer, ranked by the engine.

    The step runs with CARTREC TOP= and BY= and its rows come back as they are. The
    rules are matched as under NO_RHS: a rule whose left side the customer's basket
    holds offers the items of its right side (sequence rules: of their last element)
    that the customer does not own. Owned means in the basket or, with a hierarchy, an
    ancestor of a basket item, compared as the engine compares items (NORM, numbers
    against texts). Each item comes once, from its best rule: the highest `by`, then
    the lowest RULEID, then the rule that comes first in the rules; a missing `by`
    value ranks last. Items of one rule keep the order of its right side. A blank
    rule item is no item and is never recommended.

    Parameters
    ----------
    transactions : DataFrame
        One row per item bought.
    rules : DataFrame
        Association or sequence rules, recognised from their columns (itemsets have no
        right side to recommend).
    top : int, optional
        At most this many items per customer (at least 1); None (the default): every
        candidate (TOP=ALL).
    by : {"confidence", "lift", "support"}, default "confidence"
        What the items are ranked by (BY=CONF, LIFT or SUPPORT).
{parameters}
    Returns
    -------
    DataFrame
        The ID columns (the caller's values and dtypes), the item column (text, object
        dtype, as the engine names the item: NORM's upper case, a number's own text),
        RULEID (the best rule, as in ``score``), confidence, lift and support (float64,
        NaN where the rules have no such column or value), ranked within each customer.

    Raises
    ------
{raises}""")


# BY= of each `by`.
_BY_OPTION = {"confidence": "conf", "lift": "lift", "support": "support"}
_MEASURES = (("CONF", "confidence"), ("LIFT", "lift"), ("SUPPORT", "support"))


def ranked_rows(request, transactions, out, starts):
    """The recommendations of OUT= as the engine wrote them, one row each, with the
    customers' own ID values."""
    if out is None or out.rows == 0:
        runs = (np.zeros(0, dtype="int64"), np.zeros(0, dtype="int64"))
        empty = np.zeros(0)
        return first_rows(transactions, request.ids, starts, runs, **{request.item: np.zeros(0, dtype=object)},
                          RULEID=rule_ids(empty.astype("int64"), request.whole_rule_ids),
                          **{column: empty for _name, column in _MEASURES})
    columns = [(name, kind) for name, kind, _label in out.columns()]
    names = [name.upper() for name, _kind in columns]
    where = names.index(request.item.upper())
    items = out.texts(where) if columns[where][1] == "string" else _number_texts(out.numbers(where))
    result = {request.item: items}
    result["RULEID"] = rule_ids(out.numbers(names.index("RULEID")), request.whole_rule_ids)
    for name, column in _MEASURES:
        result[column] = out.numbers(names.index(name))
    return first_rows(transactions, request.ids, starts, out.runs(names.index(_CUSTOMER)), **result)


def _number_texts(values):
    """Items of a numeric item column as text: whole numbers without a decimal point."""
    return np.array([None if v != v else str(int(v)) if float(v).is_integer() else repr(float(v)) for v in values],
                    dtype=object)
