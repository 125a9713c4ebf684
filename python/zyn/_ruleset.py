"""zyn.Rules: a rule set read, checked and indexed once, then applied many times.

The rules are copied and handed to the host, which has the procedure read and check
them as a step would (the same messages; CartrecError when it refuses them) and build
the index in memory of its own. Calls then score against that index with the GIL
released, on several threads at once, from as many Python threads as like.

Options that change how the index is built (NO_RHS keys rules by their left side; the
recommendations of recommend() are ranked by the procedure as TOP= ranks them, in a set
that holds the ranking of each measure) or how a basket is formed (MINSZ=, MAXSZ=,
SAME=, WINDOW=, INCLUDE ALL_CUST, numeric items) make a variant of the loaded set: it is
built at its first use and kept with the Rules, so a Rules used for score and recommend
holds two indexes.

A Rules pickles by its rules data; unpickled again in the same process it is the one
already built (found by the content of its data, never by the identity of a mutable
object), so that zyn.dask builds its index once per worker process.
"""

from __future__ import annotations

import hashlib
import itertools
import logging
import threading
import weakref
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING

import numpy as np
import pandas as pd
from pandas.api import types as pdt

from . import _checks, _frames, _log, _rules, _score, _zyn
from ._customers import Customers
from ._keywords import checked_keywords
from ._log import CartrecError
from ._run import _MODULE

if TYPE_CHECKING:
    from ._score import IdColumns, TimeAmount

_MLXTEND = ("antecedents", "consequents")
_INT64_MAX = 2 ** 63 - 1
_BY = ("confidence", "lift", "support")

_index_builds = itertools.count(1)
_builds_done = [0]
_builds_lock = threading.Lock()
_by_content = weakref.WeakValueDictionary()


def index_builds():
    """How many rule indexes this process has built (every Rules variant counts one)."""
    return _builds_done[0]


def rules_frame(rules):
    """The rules as a DataFrame of one of the procedure's layouts: mlxtend's
    association_rules frame (frozenset antecedents and consequents) becomes layout 1
    (RULEID from 1 in row order, the items of each side sorted as texts, CONF and
    SUPPORT in percent as the procedure's rules hold them); anything else is returned
    as it is."""
    if not isinstance(rules, pd.DataFrame) or not all(c in rules.columns for c in _MLXTEND):
        return rules
    sides = []
    for name in _MLXTEND:
        col = rules[name]
        if not all(isinstance(v, (frozenset, set, tuple, list)) for v in col):
            raise TypeError(f"rules: column {name!r} of an association_rules frame holds sets of items")
        sides.append([sorted((str(i) for i in v)) for v in col])
    if any(len(a) == 0 or len(c) == 0 for a, c in zip(*sides)):
        raise ValueError("rules: a rule with an empty antecedent or consequent")
    width = max((len(a) + len(c) for a, c in zip(*sides)), default=2)
    n = len(rules)

    def measure(name, scale):
        if name not in rules.columns:
            return np.full(n, np.nan)
        return pd.to_numeric(rules[name], errors="coerce").to_numpy(dtype="float64") * scale

    data = {"RULEID": np.arange(1, n + 1, dtype="int64"),
            "LHS": np.array([len(a) for a in sides[0]], dtype="int64"),
            "RHS": np.array([len(c) for c in sides[1]], dtype="int64"),
            "COUNT": np.full(n, np.nan),
            "CONF": measure("confidence", 100.0), "LIFT": measure("lift", 1.0),
            "SUPPORT": measure("support", 100.0)}
    for k in range(max(width, 2)):
        data[f"ITEM{k + 1}"] = pd.array([(a + c)[k] if k < len(a) + len(c) else None
                                         for a, c in zip(*sides)], dtype=object)
    return pd.DataFrame(data)


def _token(frame, hierarchy, dimension, options):
    h = hashlib.blake2b(digest_size=20)
    h.update(repr(options).encode())
    for df in [frame, *hierarchy, *([dimension] if dimension is not None else [])]:
        h.update(repr([(str(c), str(t)) for c, t in df.dtypes.items()]).encode())
        h.update(pd.util.hash_pandas_object(df, index=False).to_numpy().tobytes())
    return h.hexdigest()


def is_rules(obj):
    """Whether obj is a loaded rule set (zyn.Rules)."""
    return isinstance(obj, Rules)


class Rules:
    """A rule set loaded once: ``zyn.Rules(rules)`` reads, checks and indexes the rules;
    ``score``, ``recommend`` and ``recommend_basket`` apply them.

    Parameters
    ----------
    rules : DataFrame
        The rules in any of the procedure's four layouts (recognised from the columns),
        or mlxtend's ``association_rules`` frame (frozenset antecedents and consequents,
        confidence, lift, support). It is copied: changing it later changes nothing.
    norm : bool, default False
        NORM: items compared left-justified and upper-cased.
    hierarchy : list of DataFrame, optional
        One DataFrame per level, child in the first column and parent in the second.
    dimension : DataFrame, optional
        One DataFrame of child and parent columns (their names are used).
    num_rules : int, optional
        NUMRULES=: only the first rules are read.

    Raises
    ------
    CartrecError
        The procedure refused the rules or the hierarchy (its messages and end code).
    TypeError, ValueError
        An argument of the wrong type or value.

    Examples
    --------
    >>> rules = zyn.Rules(assoc)                                   # doctest: +SKIP
    >>> rules.recommend_basket(["milk", "bread"], top=3)           # doctest: +SKIP
    [('butter', 12, 61.5, 2.1, 3.2), ...]
    """

    @checked_keywords()
    def __init__(self, rules: pd.DataFrame, *, norm: bool = False, hierarchy: Sequence[pd.DataFrame] | None = None,
                 dimension: pd.DataFrame | None = None, num_rules: int | None = None) -> None:
        if isinstance(rules, Rules):
            raise TypeError("rules: already a Rules; use it as it is")
        frame = rules_frame(rules)
        layout = _rules.recognise(frame)
        norm = _checks.flag(norm, "norm")
        num_rules = _checks.whole(num_rules, "num_rules", 1)
        if hierarchy is not None and dimension is not None:
            raise ValueError("hierarchy= and dimension= are two ways to give one hierarchy; give one")
        if isinstance(hierarchy, pd.DataFrame):
            raise TypeError("hierarchy: a list of DataFrames (child, parent), one per level, is needed")
        levels = list(hierarchy or [])
        if len(levels) > 20:
            raise ValueError("hierarchy: at most 20 levels")
        for k, h in enumerate(levels, 1):
            if not isinstance(h, pd.DataFrame) or h.shape[1] < 2:
                raise TypeError(f"hierarchy: level {k} is not a DataFrame of child and parent columns")
        if dimension is not None:
            if not isinstance(dimension, pd.DataFrame) or dimension.shape[1] < 2:
                raise TypeError("dimension: a DataFrame of child and parent columns is needed")
            for c in dimension.columns[:2]:
                if not isinstance(c, str) or not _score._NAME.match(c):
                    raise ValueError(f"dimension: the column name {c!r} is not a variable name")
        self._frame = frame[layout.read_columns()].copy(deep=True)
        self._layout = _rules.recognise(self._frame)
        # what a request reads of the rules, taken once: the columns, and whether the
        # identifiers are whole (RULEID's dtype)
        self._columns_only = self._frame.iloc[:0]
        self._whole_ids = _score.whole_rule_ids(self._frame, self._layout)
        self._hierarchy = [h.iloc[:, :2].copy(deep=True) for h in levels]
        self._dimension = None if dimension is None else dimension.iloc[:, :2].copy(deep=True)
        self._options = {"norm": bool(norm), "num_rules": num_rules}
        self._token = _token(self._frame, self._hierarchy, self._dimension, self._options)
        self._lock = threading.Lock()
        self._variants = {}
        # score()'s checked requests by what their checks read (_kept_request)
        self._requests = {}
        self._work = None
        # the set a plain score() uses, built now so that bad rules raise here
        self._variant(self._key(), report=True)
        _by_content.setdefault(self._token, self)

    # -- what the host loads ----------------------------------------------------------

    def _tables(self):
        if self._work is None:
            work = {"zrules": _frames.to_table(self._frame, "rules")}
            for k, h in enumerate(self._hierarchy, 1):
                work[f"zhier{k}"] = _frames.to_table(h, f"hierarchy level {k}")
            if self._dimension is not None:
                work["zdim"] = _frames.to_table(self._dimension, "dimension")
            self._work = work
        return self._work

    def _key(self, no_rhs=False, include_all=False, min_size=None, max_size=None, same=None, window=None,
             numeric=False, rank=False):
        if self._layout.code != _rules.SEQUENCE:
            same = window = None
        return (bool(no_rhs or rank), bool(include_all), min_size, max_size, same, window, bool(numeric), bool(rank))

    def _variant(self, key, report=False):
        with self._lock:
            loaded = self._variants.get(key)
            if loaded is not None:
                return loaded
            no_rhs, include_all, min_size, max_size, same, window, numeric, rank = key
            # a number beyond 64 bits is as good as the largest: the procedure refuses both
            min_size, max_size, same, window = (None if v is None else min(v, _INT64_MAX)
                                                for v in (min_size, max_size, same, window))
            options = dict(self._options, no_rhs=no_rhs, include_all=include_all, min_size=min_size,
                           max_size=max_size, same=same, window=window, numeric_items=numeric, rank=rank,
                           timed=self._layout.code == _rules.SEQUENCE)
            if self._hierarchy:
                options["hierarchy"] = [f"zhier{k}" for k in range(1, len(self._hierarchy) + 1)]
            if self._dimension is not None:
                options["dimension"] = "zdim"
                options["child"], options["parent"] = (str(c) for c in self._dimension.columns[:2])
            loaded, code, log = _zyn.load_rules("zrules", self._tables(), options, _MODULE)
            if loaded is None:
                _lines, failure = _log.report(log + f"NOTE: CARTREC ended with code {code}.\n", [code], False)
                raise failure or CartrecError(f"CARTREC ended with code {code}", code, log.splitlines(), [])
            if report:
                _log.report(log, [0], False)
            with _builds_lock:
                _builds_done[0] = next(_index_builds)
            self._variants[key] = loaded
            return loaded

    # -- properties -------------------------------------------------------------------

    @property
    def rule_count(self) -> int:
        """Rules loaded."""
        return self._variant(self._key()).rule_count

    @property
    def frame(self) -> pd.DataFrame:
        """A copy of the rules as loaded (the columns the procedure reads)."""
        return self._frame.copy()

    def __repr__(self):
        return f"Rules({self.rule_count} rules, layout {self._layout.code})"

    # -- pickling ---------------------------------------------------------------------

    def __reduce__(self):
        return (_restore, (self._token, self._frame, self._hierarchy, self._dimension, self._options))

    def __dask_tokenize__(self):
        return ("zyn.Rules", self._token)

    # -- applying ---------------------------------------------------------------------

    def _request(self, transactions, id, item, **options):
        """A checked request (score() keeps its own, with their plans)."""
        return _score.Request(transactions, self._columns_only, id, item, norm=self._options["norm"],
                              hierarchy=self._hierarchy or None, dimension=self._dimension,
                              num_rules=self._options["num_rules"], whole_ids=self._whole_ids,
                              layout=self._layout, **options)

    def _kept_request(self, transactions, id, item, options):
        """score()'s checked request and plan for this call, kept by what the checks read
        (_call_key and the column labels): found by the frame's labels object first (an
        Index does not change: the same object, the same labels), then by the labels."""
        rest = _call_key(transactions, id, item, options)
        if rest is None:
            return self._new_request(None, transactions, id, item, options)
        columns = transactions.columns
        by_object = (_identity(columns), rest)
        try:
            seen = self._requests.get(by_object)
        except TypeError:   # an argument that is not hashable: checked afresh
            return self._new_request(None, transactions, id, item, options)
        if seen is not None and seen[0] is columns:
            return seen[1]
        if not columns.is_unique:
            return self._new_request(None, transactions, id, item, options)
        labels = tuple(columns)
        by_labels = (labels, tuple(map(type, labels)), rest)
        seen = self._requests.get(by_labels)
        found = self._new_request(by_labels, transactions, id, item, options) if seen is None else seen[1]
        self._requests[by_object] = (columns, found)
        return found

    def _new_request(self, key, transactions, id, item, options):
        """score()'s checked request and its plan, kept by `key` (None: not kept)."""
        time, same, window, no_rhs, include_all, min_size, max_size, grouped = options
        request = self._request(transactions, id, item, time=time, same=same, window=window, no_rhs=no_rhs,
                                include_all=include_all, min_size=min_size, max_size=max_size, grouped=grouped)
        plan = None
        if len(request.ids) == 1 and self._layout.code != _rules.SEQUENCE:
            plan = _Plan(transactions.columns.get_loc(request.ids[0]), transactions.columns.get_loc(request.item),
                         np.array([request.ids[0], "RULEID"], dtype=object),
                         self._key(request.no_rhs, request.include_all, request.min_size, request.max_size))
        found = (request, plan)
        if key is not None:
            if len(self._requests) >= _REQUESTS_KEPT:
                self._requests.clear()
            self._requests[key] = (None, found)
        return found

    def _baskets(self, transactions, request, threads):
        """The baskets as the extension reads them, and whether their items are numbers:
        the customers as zyn.score reads them (one int64 ID column whose customers' rows
        are adjacent numbered by the extension, by run; any other through Customers),
        the items as the host reads them (an object or categorical column read by the
        extension as it stands, any other converted here) and the times of sequence
        rules."""
        form = _item_form(_frames.frame_column(transactions, request.item))
        time = transactions[request.time] if self._layout.code == _rules.SEQUENCE else None
        if form is not None and len(request.ids) == 1:
            ids = _frames.frame_column(transactions, request.ids[0])
            if type(ids) is np.ndarray and ids.dtype == np.int64:
                times = None if time is None else _time_values(time)
                baskets = _zyn.baskets(np.ascontiguousarray(ids), None, *form, None, times, threads)
                if baskets is not None:
                    return baskets, False
        customers = Customers(transactions, request.ids, request.grouped)
        number = np.ascontiguousarray(customers.number, dtype="int64")
        times = None if time is None else _time_values(customers.take(time))
        if form is not None:
            baskets = _zyn.baskets(number, customers.starts, *form, customers.rows, times, threads)
            if baskets is not None:
                return baskets, False
        items, kind = _item_values(customers.take(transactions[request.item]))
        return _zyn.baskets(number, customers.starts, items, kind, None, None, times, threads), kind != "string"

    def _basket_error(self, e):
        """The CartrecError of an item the procedure refused (zyn._zyn.BasketError)."""
        code, message = e.args
        _lines, failure = _log.report(message + f"NOTE: CARTREC ended with code {code}.\n", [code], False)
        return failure or CartrecError(f"CARTREC ended with code {code}", code, message.splitlines(), [])

    def _run(self, fn, *args):
        """Calls the extension; an item the procedure refuses raises CartrecError."""
        try:
            return fn(*args)
        except _zyn.BasketError as e:
            raise self._basket_error(e) from None

    @checked_keywords()
    def score(self, transactions: pd.DataFrame, *, id: IdColumns, item: str, time: str | None = None,
              same: TimeAmount = None, window: TimeAmount = None, no_rhs: bool = False, include_all: bool = False,
              min_size: int | None = None, max_size: int | None = None, grouped: bool = False,
              threads: int | None = None) -> pd.DataFrame:
        """The rows zyn.score writes for these transactions against these rules.

        Parameters
        ----------
        transactions : DataFrame
            One row per item bought.
        id, item, time : column names
            As for zyn.score; time= is needed with sequence rules.
        same, window, no_rhs, include_all, min_size, max_size, grouped
            As for zyn.score.
        threads : int, optional
            Threads to score on; default the cores this process may use, at most 16.
            The rows are the same on any number of threads.

        Returns
        -------
        DataFrame
            The ID columns (the caller's values and dtypes) and RULEID, as zyn.score
            gives them.

        Raises
        ------
        CartrecError
            A transaction item the procedure refuses (a hierarchy parent); the Rules
            stays usable.
        TypeError, ValueError
            An argument of the wrong type or value.
        """
        request, plan = self._kept_request(transactions, id, item,
                                           (time, same, window, no_rhs, include_all, min_size, max_size, grouped))
        threads = 0 if threads is None else threads if type(threads) is int and threads > 0 else _threads(threads)
        if plan is not None:
            # one int64 ID column and an object item column, as they stand: the common
            # call, with as little Python as can be (other threads wait for the GIL)
            ids, items = _frames.numpy_columns(transactions, plan.id_at, plan.item_at)
            if ids is not None and ids.dtype == _INT64 and items.dtype == _OBJECT:
                loaded = self._variants.get(plan.variant) or self._variant(plan.variant)
                try:
                    out = _zyn.score_runs(loaded, ids, items, threads, request.whole_rule_ids)
                except _zyn.BasketError as e:
                    raise self._basket_error(e) from None
                if out is not None:
                    cust, values, mask, customers, scored, dropped = out
                    if scored == 0 or _logs_notes(logging.INFO):
                        _closing_note(len(transactions), customers, scored, dropped, len(values))
                    if mask is None:
                        return _frames.frame_of({plan.names[0]: cust, "RULEID": values}, len(cust))
                    return _frames.id_and_whole_frame(plan.names, cust, values, mask)
        baskets, numeric = self._baskets(transactions, request, threads)
        loaded = self._variant(self._key(request.no_rhs, request.include_all, request.min_size, request.max_size,
                                         request.same, request.window, numeric))
        cust, values, mask, customers, scored, dropped = self._run(_zyn.score_loaded, loaded, baskets, threads,
                                                                   request.whole_rule_ids)
        _closing_note(len(transactions), customers, scored, dropped, len(values))
        return _result_frame(transactions, request.ids, baskets.by_run, cust, RULEID=_rule_ids(values, mask))

    def _check_recommend(self, top, by):
        by = _checks.choice(by, "by", _BY)
        if self._layout.code == _rules.ITEMSETS:
            raise ValueError("rules: itemsets (SETID, SIZE) have no right side to recommend")
        return _checks.whole(top, "top", 1)

    @checked_keywords(refused={"no_rhs": "recommend() sets no_rhs itself",
                               "include_all": "recommend() sets include_all itself"})
    def recommend(self, transactions: pd.DataFrame, *, id: IdColumns, item: str, top: int | None = None,
                  by: str = "confidence", time: str | None = None, same: TimeAmount = None,
                  window: TimeAmount = None, min_size: int | None = None, max_size: int | None = None,
                  grouped: bool = False, threads: int | None = None) -> pd.DataFrame:
        """The rows zyn.recommend gives for these transactions: per customer the
        right-side items of the rules whose left side the basket holds, not owned,
        each once from its best rule by `by` (then lowest RULEID, then the rule first
        in the rules), at most `top`. The procedure ranks them, as TOP= and BY= do.

        Parameters
        ----------
        transactions, id, item, time, same, window, min_size, max_size, grouped, threads
            As for score.
        top : int, optional
            Most items per customer; default every one.
        by : {"confidence", "lift", "support"}
            The measure that ranks the items.

        Returns
        -------
        DataFrame
            The ID columns, the item (text), RULEID, confidence, lift and support.

        Raises
        ------
        CartrecError, TypeError, ValueError
            As for score; ValueError for itemsets, which have no right side.
        """
        top = self._check_recommend(top, by)
        request = self._request(transactions, id, item, time=time, same=same, window=window, no_rhs=True,
                                min_size=min_size, max_size=max_size, grouped=grouped)
        if item in _BY or item.upper() == _checks.RULEID or item in request.ids:
            raise ValueError(f"item: the column name {item!r} is one the recommendations have for another column")
        threads = _threads(threads)
        baskets, numeric = self._baskets(transactions, request, threads)
        loaded = self._variant(self._key(True, False, request.min_size, request.max_size, request.same,
                                         request.window, numeric, rank=True))
        (cust, names, values, mask, conf, lift, support,
         _customers, _scored, _dropped) = self._run(_zyn.recommend_loaded, loaded, baskets, top, by, threads,
                                                    request.whole_rule_ids)
        if numeric:
            names = _score._number_texts(names)
        columns = {request.item: names, "RULEID": _rule_ids(values, mask),
                   "confidence": conf, "lift": lift, "support": support}
        return _result_frame(transactions, request.ids, baskets.by_run, cust, **columns)

    @checked_keywords()
    def recommend_basket(self, items: Iterable[str], *, times: Iterable[float] | None = None, top: int | None = None,
                         by: str = "confidence") -> list[tuple[str, int | float, float, float, float]]:
        """Recommendations for one basket, without a DataFrame.

        Parameters
        ----------
        items : iterable of str
            The items of the basket, as the transactions hold them.
        times : iterable of float, optional
            One time per item; needed with sequence rules.
        top : int, optional
            Most items; default every one.
        by : {"confidence", "lift", "support"}
            The measure that ranks the items.

        Returns
        -------
        list of tuple
            (item, RULEID, confidence, lift, support), best first: what recommend
            gives for a customer with these items.

        Raises
        ------
        CartrecError, TypeError, ValueError
            As for recommend.
        """
        top = self._check_recommend(top, by)
        if isinstance(items, (str, bytes)):
            raise TypeError("items: a list of items is needed, not one text")
        items = [v if isinstance(v, str) else str(v) for v in items]
        if self._layout.code == _rules.SEQUENCE:
            if times is None:
                raise ValueError("times: sequence rules need a time for every item")
            times = np.asarray(times, dtype="float64")
            if times.shape != (len(items),):
                raise ValueError("times: one time per item is needed")
        else:
            times = None
        loaded = self._variants.get(_DEFAULT_RECOMMEND) or self._variant(self._key(rank=True))
        return self._run(_zyn.recommend_basket, loaded, items, times, top, by)


_DEFAULT_RECOMMEND = (True, False, None, None, None, None, False, True)


def _threads(threads):
    """The threads= of a call as the extension takes it (0: its default)."""
    if threads is not None:
        threads = _checks.whole(threads, "threads", 1)
    return threads or 0


def _item_form(values):
    """An item column the extension reads as it stands, from its values (a NumPy array
    or pandas array): (values, kind, categories) for objects or str (None and NaN are
    missing) or a categorical (its codes and the texts of its categories); None for any
    other."""
    if type(values) is np.ndarray:
        return (np.ascontiguousarray(values), "objects", None) if values.dtype == np.object_ else None
    dtype = values.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        return values.codes, "categories", [str(c) for c in dtype.categories]
    if isinstance(dtype, pd.StringDtype):
        return values.to_numpy(dtype=object, na_value=None), "objects", None
    return None


def _time_values(s):
    """The times of sequence rules as the host reads them."""
    table = _zyn.Table()
    _frames._add_column(table, "TIME", s, "transactions")
    return table.numbers(0)


def _rule_ids(values, mask):
    """RULEID as the extension gives it: whole numbers and their mask (Int64), or
    float64."""
    return values if mask is None else pd.arrays.IntegerArray(values, mask)


_REQUESTS_KEPT = 64
_identity = id
# whether the "zyn" logger keeps a level's messages (asked before a note is made)
_logs_notes = _log.logger.isEnabledFor
_INT64 = np.dtype("int64")
_OBJECT = np.dtype(object)


class _Plan:
    """How score() reads a frame of a known layout with one ID column: where the ID and
    item columns are, the result's column names and the set it scores against."""

    __slots__ = ("id_at", "item_at", "names", "variant")

    def __init__(self, id_at, item_at, names, variant):
        self.id_at, self.item_at, self.names, self.variant = id_at, item_at, names, variant


def _call_key(transactions, id, item, options):
    """What the checks of a request read of a call, besides the column labels, when they
    read no data: the frame's type, the time column's dtype and the arguments, with the
    types of all of them (True, 1 and 1.0 are one key otherwise); None when the checks
    would read data (an object time column, whose values may be dates). A key of an
    argument that is not hashable keeps nothing."""
    if not isinstance(transactions, pd.DataFrame):
        return None
    time = options[0]
    dtype = None
    if time is not None:
        columns = transactions.columns
        if type(time) is not str or not columns.is_unique or time not in columns:
            return None
        dtype = transactions._mgr.iget_values(columns.get_loc(time)).dtype
        if dtype == _OBJECT:
            return None
    names = tuple(id) if isinstance(id, (list, tuple)) else id
    return (type(transactions), dtype, type(id), names, tuple(map(type, names)) if type(names) is tuple else None,
            type(item), item, options, tuple(map(type, options)))


def _result_frame(transactions, ids, by_run, cust, **more):
    """The result frame: the ID columns of each row's customer (the extension's
    customer column is their values when it numbered the customers by run, else the
    customer's first row), then the columns of `more`."""
    columns = {}
    if by_run:
        columns[ids[0]] = cust
    else:
        for c in ids:
            s = transactions[c]
            if isinstance(s.dtype, np.dtype) and s.dtype.kind not in "mM":
                columns[c] = s.to_numpy().take(cust)
            else:
                columns[c] = s.array.take(cust)
    columns.update(more)
    return _frames.frame_of(columns, len(cust))


def _item_values(s):
    """The items as the host reads them, and their kind: texts (a missing item is an
    empty text, anything else its str()) or numbers, as zyn.score hands them over."""
    dtype = s.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        texts = np.array([str(c) for c in dtype.categories] + [""], dtype=object)
        return texts[s.cat.codes.to_numpy()], "string"
    if pdt.is_object_dtype(dtype) or pdt.is_string_dtype(dtype):
        values = s.to_numpy(dtype=object)
        missing = pd.isna(values)
        if missing.any():
            values = values.copy()
            values[missing] = ""
        if pdt.infer_dtype(values[:64], skipna=True) != "date":
            return np.ascontiguousarray(values), "string"
    table = _zyn.Table()
    _frames._add_column(table, "ITEM", s, "transactions")
    kind = table.columns()[0][1]
    return (table.texts(0) if kind == "string" else table.numbers(0)), kind


def _closing_note(rows, customers, scored, dropped, written):
    """The warnings and the closing note the step writes after a pass (the note made
    only when the logger keeps it)."""
    text = ""
    if rows == 0:
        text += "WARNING: No observations in the input data set\n"
    elif scored == 0:
        text += "WARNING: No valid baskets were found in the data set.\n"
    elif not _log.logger.isEnabledFor(logging.INFO):
        return
    text += (f"NOTE: Customers read: {customers}; baskets scored: {scored}; dropped: {dropped}; "
             f"rows written: {written}.\n")
    _log.report(text, [4 if scored == 0 else 0], False)


def _restore(token, frame, hierarchy, dimension, options):
    """A Rules from its pickled data: the one this process built already, if any."""
    found = _by_content.get(token)
    if found is not None:
        return found
    return Rules(frame, hierarchy=hierarchy or None, dimension=dimension, **options)


# zyn.score's options that a Rules has of its own.
SCORE_ONLY = ("norm", "hierarchy", "dimension", "num_rules")


def loaded_call(rules, method, transactions, options):
    """zyn.score / zyn.recommend given a Rules: its options are its own."""
    for name in SCORE_ONLY:
        if options.pop(name, None) not in (None, False):
            raise ValueError(f"{name}: a Rules has its own; give it to zyn.Rules")
    return getattr(rules, method)(transactions, **options)
