"""zyn.score and zyn.recommend: the procedure from keywords, on DataFrames.

The customer's ID columns are not handed to the procedure: each run of equal ID values
(a customer, as the procedure groups them) is numbered, the numbers are the one ID
variable, and the OUT= rows are mapped back to the caller's own ID values. So the ID
columns come back with their dtypes untouched, and no ID text is converted either way.
"""

import datetime
import re
import warnings
import weakref

import numpy as np
import pandas as pd
from pandas.api import types as pdt

from . import _frames, _rules
from ._log import ZynWarning, caller_level
from ._run import WORK, execute

_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]{0,31}$")
_CUSTOMER = "_ZYNCUST"
_BY = ("confidence", "lift", "support")


def _columns(arg, what):
    names = [arg] if isinstance(arg, str) else list(arg or ())
    if not names or not all(isinstance(n, str) for n in names):
        raise TypeError(f"{what}: a column name or a list of column names is needed")
    return names


def _whole(value, what, minimum=0):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < minimum:
        raise TypeError(f"{what}: a whole number of at least {minimum} is needed, not {value!r}")
    return int(value)


def _time_amount(value, what, time_dtype, date_values):
    """SAME= and WINDOW= in the units of the time column; timedeltas for datetime
    columns are seconds, for date columns days."""
    if value is None:
        return None
    if isinstance(value, (pd.Timedelta, datetime.timedelta, np.timedelta64)):
        seconds = pd.Timedelta(value).total_seconds()
        if date_values:
            seconds /= 86400.0
        elif not (pdt.is_datetime64_any_dtype(time_dtype) or pdt.is_timedelta64_dtype(time_dtype)):
            raise TypeError(f"{what}: a timedelta needs a datetime, date or timedelta time column")
        if seconds != int(seconds):
            raise ValueError(f"{what}: {value} is not a whole number of time units")
        value = int(seconds)
    return _whole(value, what)


class Request:
    """A checked score request: everything known to be wrong is raised here, before any
    work starts."""

    def __init__(self, transactions, rules, id, item, time=None, same=None, window=None, no_rhs=False,
                 include_all=False, min_size=None, max_size=None, norm=False, hierarchy=None,
                 dimension=None, num_rules=None, columns=None):
        if not isinstance(transactions, pd.DataFrame):
            raise TypeError("transactions: a DataFrame is needed")
        present = set(transactions.columns if columns is None else columns)
        self.ids = _columns(id, "id")
        for name, what in [(n, "id") for n in self.ids] + [(item, "item"), (time, "time")]:
            if name is None:
                continue
            if not isinstance(name, str):
                raise TypeError(f"{what}: a column name is needed, not {name!r}")
            if name not in present:
                raise ValueError(f"transactions: there is no column {name!r} (given as {what}=)")
        for name, what in ((item, "item"), (time, "time")):
            if name is not None and not _NAME.match(name):
                raise ValueError(f"{what}: the column name {name!r} is not a variable name "
                                 "(letters, digits and _, at most 32, not starting with a digit)")
        self.item, self.time = item, time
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
        self.same = _time_amount(same, "same", tdtype, self.date_time)
        self.window = _time_amount(window, "window", tdtype, self.date_time)
        self.min_size = _whole(min_size, "min_size")
        self.max_size = _whole(max_size, "max_size")
        self.num_rules = _whole(num_rules, "num_rules", 1)
        self.no_rhs, self.include_all, self.norm = bool(no_rhs), bool(include_all), bool(norm)
        self.layout = _rules.recognise(rules)
        if self.layout.code == _rules.SEQUENCE and time is None:
            raise ValueError("rules: sequence rules (ISET1, ISET2, ...) need a time= column")
        if hierarchy is not None and dimension is not None:
            raise ValueError("hierarchy= and dimension= are two ways to give one hierarchy; give one")
        if isinstance(hierarchy, pd.DataFrame):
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

    def program(self):
        options = ["no_rhs"] * self.no_rhs + ["include all_cust"] * self.include_all + ["norm"] * self.norm
        if self.min_size is not None:
            options.append(f"minsz={self.min_size}")
        if self.max_size is not None:
            options.append(f"maxsz={self.max_size}")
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


def customer_runs(transactions, ids):
    """The customer number of every row (runs of equal ID values, numbered from 0) and
    the first row of every customer."""
    n = len(transactions)
    change = np.zeros(n, dtype=bool)
    if n:
        change[0] = True
    for c in ids:
        s = transactions[c]
        if isinstance(s.dtype, np.dtype) and s.dtype.kind in "biufmM":
            v = s.to_numpy()
            if v.dtype.kind in "mM":
                v = v.view("int64")
            differ = v[1:] != v[:-1]
            if v.dtype.kind == "f":
                differ &= ~(np.isnan(v[1:]) & np.isnan(v[:-1]))
        else:
            # texts compare as the procedure compares them: trailing blanks do not
            # count, and a missing text is a blank one
            codes, uniques = pd.factorize(s, use_na_sentinel=True)
            keys = [str(u).rstrip(" ") for u in uniques] + [""]
            codes = pd.factorize(np.array(keys, dtype=object))[0][codes]
            differ = codes[1:] != codes[:-1]
        change[1:] |= differ
    return np.cumsum(change) - 1, np.flatnonzero(change)


_prepared = {"rules": None, "table": None}


def warn_split_customers(transactions, ids, starts):
    """Warns, as the procedure does for a data set, about customers whose rows are not
    adjacent: each run of them is scored as a basket of its own."""
    if len(starts) < 2:
        return
    if len(ids) == 1:
        s = transactions[ids[0]]
        if pdt.is_numeric_dtype(s.dtype) and (s.is_monotonic_increasing or s.is_monotonic_decreasing):
            return
    firsts = pd.DataFrame({c: transactions[c].to_numpy()[starts] for c in ids})
    again = firsts.duplicated(keep="first").to_numpy()
    if not again.any():
        return
    k = int(np.flatnonzero(again)[0])
    who = tuple(firsts.iloc[k])
    count = len(firsts[again].drop_duplicates())
    warnings.warn(f"WARNING: Customer {who[0] if len(who) == 1 else who!r} (row {int(starts[k]) + 1}) appears again "
                  "after other customers: its rows are not adjacent, and each run of them was scored as a "
                  f"basket of its own. Customers whose rows are not adjacent: {count}.", ZynWarning,
                  stacklevel=caller_level())


def rules_table(rules, layout):
    """The rules as a memory table; kept for the last rules DataFrame seen, so that the
    partitions of a Dask computation on one worker convert their rules once."""
    last = _prepared["rules"]
    if last is not None and last() is rules:
        return _prepared["table"]
    table = _frames.to_table(rules, "rules", columns=layout.read_columns())
    _prepared["rules"], _prepared["table"] = weakref.ref(rules), table
    return table


def score_customers(request, transactions, rules):
    """Runs the request: the customer numbers of the OUT= rows as runs (numbers, rows
    each), their RULEID values, and the first row of every customer."""
    cust, starts = customer_runs(transactions, request.ids)
    warn_split_customers(transactions, request.ids, starts)
    data = _zyn_table(transactions, request, cust)
    memory = {"zdata": data, "zrules": rules_table(rules, request.layout)}
    for k, h in enumerate(request.hierarchy, 1):
        memory[f"zhier{k}"] = _frames.to_table(h, f"hierarchy level {k}", columns=list(h.columns[:2]))
    if request.dimension is not None:
        memory["zdim"] = _frames.to_table(request.dimension, "dimension", columns=list(request.dimension.columns[:2]))
    _lines, outputs, _codes = execute(request.program(), {WORK: memory})
    out = outputs[WORK].get("ZOUT")
    if out is None:
        empty = np.zeros(0, dtype="int64")
        return (empty, empty), empty, starts
    names = [c[0].upper() for c in out.columns()]
    rid = names.index("RULEID")
    ids = None if request.include_all else out.whole_numbers(rid)
    return out.runs(names.index(_CUSTOMER)), (out.numbers(rid) if ids is None else ids), starts


def _zyn_table(transactions, request, cust):
    from . import _zyn
    table = _zyn.Table()
    table.add_numeric(_CUSTOMER, "integer", cust.astype("float64"))
    cols = [request.item] + ([request.time] if request.time is not None else [])
    for c in cols:
        _frames._add_column(table, c, transactions[c], "transactions")
    return table


def rule_ids(values, nullable):
    """RULEID values as whole numbers (Int64 when nullable), or as they are when some
    are not whole."""
    if values.dtype.kind == "i":
        return values
    if nullable:
        present = values[~np.isnan(values)]
        whole = bool((present == np.trunc(present)).all())
        return _frames.whole_numbers(values, nullable) if whole else values
    ints = values.astype("int64")
    return ints if (ints == values).all() else values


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


def score(transactions, rules, *, id, item, time=None, same=None, window=None, no_rhs=False,
          include_all=False, min_size=None, max_size=None, norm=False, hierarchy=None,
          dimension=None, num_rules=None):
    """Scores every customer's basket against the rules; one row per rule written.

    transactions: one row per item bought; the rows of a customer adjacent (a customer
        is a run of equal `id` values, as they come).
    rules: a DataFrame in any of the four rule layouts, recognised from its columns.
    id: the customer's ID column(s); item: the item column; time: the time column of
        sequence rules (numbers, datetimes: seconds, dates: days, timedeltas: seconds).
    same, window: SAME= and WINDOW= in the time column's units (or timedeltas).
    no_rhs, include_all, min_size, max_size, norm, num_rules: the options NO_RHS,
        INCLUDE ALL_CUST, MINSZ=, MAXSZ=, NORM, NUMRULES=.
    hierarchy: a list of DataFrames, one per level, child in the first column and parent
        in the second; dimension: one such DataFrame (its column names are used).

    Returns the ID columns (the caller's values and dtypes) and RULEID (int64, Int64
    with include_all, where a customer without rules has <NA>)."""
    request = Request(transactions, rules, id, item, time, same, window, no_rhs, include_all,
                      min_size, max_size, norm, hierarchy, dimension, num_rules)
    cust, ids, starts = score_customers(request, transactions, rules)
    return first_rows(transactions, request.ids, starts, cust, RULEID=rule_ids(ids, request.include_all))


def _item_texts(values):
    """Items as the texts the rules hold: whole numbers without a decimal point."""
    if pdt.is_numeric_dtype(values.dtype):
        return values.map(lambda v: str(int(v)) if float(v).is_integer() else repr(float(v)))
    return values.astype(str).str.rstrip(" ")


def _with_ancestors(owned, request):
    levels = list(request.hierarchy) + ([request.dimension] if request.dimension is not None else [])
    if not levels:
        return owned
    parent = {}
    for h in levels:
        for child, par in zip(_item_texts(h.iloc[:, 0]), _item_texts(h.iloc[:, 1])):
            parent[child] = par
    frames, current = [owned], owned
    for _ in range(len(parent)):
        up = current.assign(item=current["item"].map(parent)).dropna(subset=["item"])
        if up.empty:
            break
        frames.append(up)
        current = up
    return pd.concat(frames, ignore_index=True).drop_duplicates()


def recommend(transactions, rules, *, id, item, top=None, by="confidence", **options):
    """Items to recommend: for each customer, the right-side items of the rules whose
    left side the customer's basket holds (NO_RHS), without the items the customer
    already has (with a hierarchy: nor their ancestors), each item once (the best rule
    by `by`), ranked by `by` (then RULEID), at most `top` per customer.

    Takes the options of score (but no_rhs and include_all). Returns the ID columns, the
    item (as text), RULEID, confidence, lift and support (missing where the rules'
    layout has no such column)."""
    if by not in _BY:
        raise ValueError(f"by: one of {', '.join(_BY)}, not {by!r}")
    top = _whole(top, "top", 1)
    for fixed in ("no_rhs", "include_all"):
        if fixed in options:
            raise TypeError(f"recommend() sets {fixed} itself")
    request = Request(transactions, rules, id, item, no_rhs=True, **options)
    sides = _rules.right_sides(rules, request.layout)
    cust, ids, starts = score_customers(request, transactions, rules)
    return rank(request, transactions, sides, cust, ids, starts, top, by)


def rank(request, transactions, sides, cust, ids, starts, top, by):
    """The recommendations of the scored rows (customer numbers and RULEIDs)."""
    recs = pd.DataFrame({"_cust": np.repeat(*cust), "RULEID": np.asarray(ids, dtype="float64")}).merge(
        sides, on="RULEID", how="inner", sort=False)
    row_cust, _ = customer_runs(transactions, request.ids)
    owned = pd.DataFrame({"_cust": row_cust, "item": _item_texts(transactions[request.item]).to_numpy()})
    owned = _with_ancestors(owned.drop_duplicates(), request)
    recs = recs.merge(owned.assign(_owned=True), on=["_cust", "item"], how="left", sort=False)
    recs = recs[recs["_owned"].isna()].drop(columns="_owned")
    recs = recs.sort_values(["_cust", by, "RULEID"], ascending=[True, False, True], kind="stable", na_position="last")
    recs = recs.drop_duplicates(["_cust", "item"], keep="first")
    if top is not None:
        recs = recs.groupby("_cust", sort=False).head(top)
    out = first_rows(transactions, request.ids, starts, (recs["_cust"].to_numpy(), 1))
    out[request.item] = recs["item"].to_numpy()
    out["RULEID"] = rule_ids(recs["RULEID"].to_numpy(dtype="float64"), False)
    for c in _BY:
        out[c] = recs[c].to_numpy()
    return out
