"""zyn.dask: score and recommend on a dask.dataframe, one partition per task.

Every partition is scored by the binding in the worker that holds it; the rules go into
the graph once, as one key, so each worker receives them once and converts them once,
whatever the number of its partitions. A worker holds the rules and the partition it
scores, never the whole data set.

Grouping. The procedure needs all rows of a customer in one partition and adjacent
there. With grouped=False (the default) the input is shuffled on the ID columns (a full
exchange of the data between partitions: its cost is that of ddf.shuffle) and each
partition's rows are brought together by customer, keeping their order otherwise. To
avoid the shuffle, give data whose partitions already hold whole customers (read per
customer range, or set_index on the ID column with sorted divisions) and pass
grouped=True; an index with known divisions named as the one ID column counts as
grouped. A customer found in two places of one partition, or continued from the end of
one partition at the start of the next, then raises ValueError (each task also reads
the first row of the next partition); a customer found again in a partition further on
is not seen. Rows with a missing ID value belong to no customer and are left out, as
zyn.score leaves them out.

Failures. An error in any partition (CartrecError, a bad value, a worker that dies)
fails the whole computation with that error: dask raises it from compute() and no part
of the result is returned.

Threads of one process score one at a time when the rules are a DataFrame (the host
runs one step at a time); use worker processes (dask.distributed) to score in parallel.
Given a zyn.Rules, the rules travel once to each worker process, are rebuilt there once
(its index too) and scored against on every core of the worker, from any of its
threads.
"""

from __future__ import annotations

from collections.abc import Sequence

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

from . import _checks, _rules, _ruleset, _score
from ._customers import customer_codes
from ._keywords import checked_keywords
from ._score import IdColumns, TimeAmount


def _meta_ids(ddf, ids):
    meta = ddf._meta
    if ids == [meta.index.name] and ids[0] not in meta.columns:
        meta = meta.reset_index()
    return meta


def _frame_of(rules, options):
    """The rules DataFrame the checks read: a Rules' own copy (whose options are its
    own), or the frame given."""
    if not _ruleset.is_rules(rules):
        return _ruleset.rules_frame(rules)
    for name in _ruleset.SCORE_ONLY:
        if options.get(name) not in (None, False):
            raise ValueError(f"{name}: a Rules has its own; give it to zyn.Rules")
    return rules.frame


def _prepare(ddf, rules, id, grouped, options):
    if not isinstance(ddf, dd.DataFrame):
        raise TypeError(f"ddf: a dask DataFrame is needed, not {type(ddf).__name__}")
    grouped = _checks.flag(grouped, "grouped")
    meta = ddf._meta
    ids = _checks.id_columns(id, list(meta.columns) + ([meta.index.name] if meta.index.name is not None else []))
    meta = _meta_ids(ddf, ids)
    request = _score.Request(meta, _frame_of(rules, options), ids, **options)
    by_index = ids == [ddf._meta.index.name] and ids[0] not in ddf._meta.columns
    if by_index and not ddf.known_divisions and not grouped:
        ddf = ddf.reset_index()
        by_index = False
    if not grouped and not by_index:
        ddf = ddf.shuffle(on=ids)
    check_bounds = grouped and not (by_index and ddf.known_divisions)
    return ddf, ids, meta, request, not grouped and not by_index, check_bounds


def _partition(part, ids):
    if ids == [part.index.name] and ids[0] not in part.columns:
        part = part.reset_index()
    return part.reset_index(drop=True)


def _check_grouped(part, ids):
    """Refuses a partition in which a customer's rows are not adjacent."""
    codes, count = customer_codes(part, ids)
    kept = codes[codes >= 0]
    runs = int(np.count_nonzero(kept[1:] != kept[:-1])) + 1 if len(kept) else 0
    if runs != count:
        raise ValueError(f"ddf: the rows of a customer ({', '.join(ids)}) are not adjacent in a partition; "
                         "pass grouped=False to have them grouped")


def _first_id(part, ids):
    """The ID values of a partition's first row (None when it is empty)."""
    if len(part) == 0:
        return None
    part = _partition(part.iloc[:1], ids)
    return tuple(part[c].iloc[0] for c in ids)


def _run_part(fn, part, rules, ids, shuffled, options, meta, next_first):
    if len(part) == 0:
        return meta
    part = _partition(part, ids)
    if not shuffled:
        _check_grouped(part, ids)
    if next_first is not None and len(part):
        last = tuple(part[c].iloc[-1] for c in ids)
        if not any(pd.isna(v) for v in last + next_first) and last == next_first:
            raise ValueError(f"ddf: customer {last if len(last) > 1 else last[0]!r} ({', '.join(ids)}) is split "
                             "between two partitions; pass grouped=False to have the customers grouped")
    # a partition holds whole customers now: shuffled ones are grouped by score itself
    return fn(part, rules, id=ids, grouped=not shuffled, **options)


def _map(fn, ddf, rules, ids, shuffled, options, meta, check_bounds):
    """One task per partition; the rules one key; with check_bounds each task also gets
    the first ID of the next partition (a customer must not continue there)."""
    rules_key = dask.delayed(rules, pure=True)
    parts = ddf.to_delayed()
    firsts = [dask.delayed(_first_id)(p, ids) for p in parts[1:]] if check_bounds else []
    out = [dask.delayed(_run_part)(fn, p, rules_key, ids, shuffled, options, meta,
                                   firsts[i] if i < len(firsts) else None)
           for i, p in enumerate(parts)]
    return dd.from_delayed(out, meta=meta, verify_meta=False)


def _rule_id_dtype(request):
    return "Int64" if request.whole_rule_ids else "float64"


@checked_keywords()
def score(ddf: dd.DataFrame, rules: pd.DataFrame, *, id: IdColumns, item: str, time: str | None = None,
          same: TimeAmount = None, window: TimeAmount = None, no_rhs: bool = False, include_all: bool = False,
          min_size: int | None = None, max_size: int | None = None, norm: bool = False,
          hierarchy: Sequence[pd.DataFrame] | None = None, dimension: pd.DataFrame | None = None,
          num_rules: int | None = None, grouped: bool = False) -> dd.DataFrame:
    """zyn.score on a dask.dataframe, one task per partition.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
        One row per item bought; the ID may be the index (one ID column).
    rules : DataFrame or Rules
        The rules (pandas, or a zyn.Rules): one key of the graph, sent to each worker
        once.
    id, item, time, same, window, no_rhs, include_all, min_size, max_size, norm, \
hierarchy, dimension, num_rules
        As for ``zyn.score``.
    grouped : bool, default False
        False: the input is shuffled on the ID columns so that each partition holds
        whole customers. True: the partitions already hold whole customers with their
        rows adjacent (see the module's help); no shuffle.

    Returns
    -------
    dask.dataframe.DataFrame
        The rows a single-process ``zyn.score`` of the same data gives (in the same
        order when the input was grouped by partition); RULEID Int64 when the rules'
        identifiers are whole, float64 otherwise.

    Raises
    ------
    TypeError, ValueError
        As ``zyn.score``, at once, for what the call itself shows.
    ValueError
        From ``compute()``, with grouped=True, for a customer whose rows are not
        adjacent in a partition or that continues in the next partition.
    CartrecError
        From ``compute()``, when a partition's step fails.
    """
    options = dict(item=item, time=time, same=same, window=window, no_rhs=no_rhs, include_all=include_all,
                   min_size=min_size, max_size=max_size, norm=norm, hierarchy=hierarchy, dimension=dimension,
                   num_rules=num_rules)
    ddf, ids, meta, request, shuffled, check_bounds = _prepare(ddf, rules, id, grouped, options)
    out_meta = meta[ids].iloc[:0].copy()
    out_meta["RULEID"] = pd.Series([], dtype=_rule_id_dtype(request))
    return _map(_score.score, ddf, rules, ids, shuffled, options, out_meta, check_bounds)


@checked_keywords(refused={"no_rhs": "recommend() sets no_rhs itself",
                           "include_all": "recommend() sets include_all itself"})
def recommend(ddf: dd.DataFrame, rules: pd.DataFrame, *, id: IdColumns, item: str, top: int | None = None,
              by: str = "confidence", time: str | None = None, same: TimeAmount = None,
              window: TimeAmount = None, min_size: int | None = None, max_size: int | None = None,
              norm: bool = False, hierarchy: Sequence[pd.DataFrame] | None = None,
              dimension: pd.DataFrame | None = None, num_rules: int | None = None,
              grouped: bool = False) -> dd.DataFrame:
    """zyn.recommend on a dask.dataframe, one task per partition: each partition's
    customers are ranked by the engine (TOP=, BY=) in the worker that scores it.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
        One row per item bought; the ID may be the index (one ID column).
    rules : DataFrame or Rules
        The rules (pandas, or a zyn.Rules): one key of the graph, sent to each worker
        once.
    id, item, top, by, time, same, window, min_size, max_size, norm, hierarchy, \
dimension, num_rules
        As for ``zyn.recommend``.
    grouped : bool, default False
        As for ``zyn.dask.score``.

    Returns
    -------
    dask.dataframe.DataFrame
        The rows a single-process ``zyn.recommend`` of the same data gives.

    Raises
    ------
    TypeError, ValueError, CartrecError
        As ``zyn.dask.score``.
    """
    by = _checks.choice(by, "by", _score._BY)
    top = _checks.whole(top, "top", 1)
    options = dict(item=item, time=time, same=same, window=window, min_size=min_size, max_size=max_size,
                   norm=norm, hierarchy=hierarchy, dimension=dimension, num_rules=num_rules)
    if _rules.recognise(_frame_of(rules, options)).code == _rules.ITEMSETS:
        raise ValueError("rules: itemsets (SETID, SIZE) have no right side to recommend")
    ddf, ids, meta, request, shuffled, check_bounds = _prepare(ddf, rules, id, grouped,
                                                           dict(options, no_rhs=True))
    out_meta = meta[ids].iloc[:0].copy()
    out_meta[item] = pd.Series([], dtype=object)
    out_meta["RULEID"] = pd.Series([], dtype=_rule_id_dtype(request))
    for c in _score._BY:
        out_meta[c] = pd.Series([], dtype="float64")
    return _map(_score.recommend, ddf, rules, ids, shuffled, dict(options, top=top, by=by),
                out_meta, check_bounds)
