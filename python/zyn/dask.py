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
is not seen.

Failures. An error in any partition (CartrecError, a bad value, a worker that dies)
fails the whole computation with that error: dask raises it from compute() and no part
of the result is returned.

Threads of one process score one at a time (the host runs one session at a time); use
worker processes (dask.distributed) to score in parallel.
"""

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

from . import _rules, _score


def _meta_ids(ddf, ids):
    meta = ddf._meta
    if ids == [meta.index.name] and ids[0] not in meta.columns:
        meta = meta.reset_index()
    return meta


def _prepare(ddf, rules, id, grouped, options):
    ids = _score._columns(id, "id")
    meta = _meta_ids(ddf, ids)
    request = _score.Request(meta, rules, id, **options)
    by_index = ids == [ddf._meta.index.name] and ids[0] not in ddf._meta.columns
    if by_index and not ddf.known_divisions and not grouped:
        ddf = ddf.reset_index()
        by_index = False
    if not grouped and not by_index:
        ddf = ddf.shuffle(on=ids)
    check_bounds = grouped and not (by_index and ddf.known_divisions)
    return ddf, ids, meta, request, not grouped and not by_index, check_bounds


def _partition(part, ids, adjacent):
    if ids == [part.index.name] and ids[0] not in part.columns:
        part = part.reset_index()
    if adjacent:
        order = part.groupby(ids, sort=False, dropna=False).ngroup().to_numpy()
        part = part.iloc[np.argsort(order, kind="stable")]
    return part.reset_index(drop=True)


def _check_grouped(part, ids):
    cust, starts = _score.customer_runs(part, ids)
    if len(starts) != part.groupby(ids, sort=False, dropna=False).ngroups:
        raise ValueError(f"ddf: the rows of a customer ({', '.join(ids)}) are not adjacent in a partition; "
                         "pass grouped=False to have them grouped")


def _first_id(part, ids):
    """The ID values of a partition's first row (None when it is empty)."""
    if len(part) == 0:
        return None
    part = _partition(part.iloc[:1], ids, False)
    return tuple(part[c].iloc[0] for c in ids)


def _run_part(fn, part, rules, ids, adjacent, options, meta, next_first):
    if len(part) == 0:
        return meta
    part = _partition(part, ids, adjacent)
    _check_grouped(part, ids)
    if next_first is not None:
        last = tuple(part[c].iloc[-1] for c in ids)
        if last == next_first or all(pd.isna(a) and pd.isna(b) for a, b in zip(last, next_first)):
            raise ValueError(f"ddf: customer {last if len(last) > 1 else last[0]!r} ({', '.join(ids)}) is split "
                             "between two partitions; pass grouped=False to have the customers grouped")
    return fn(part, rules, id=ids, **options)


def _map(fn, ddf, rules, ids, adjacent, options, meta, check_bounds):
    """One task per partition; the rules one key; with check_bounds each task also gets
    the first ID of the next partition (a customer must not continue there)."""
    rules_key = dask.delayed(rules, pure=True)
    parts = ddf.to_delayed()
    firsts = [dask.delayed(_first_id)(p, ids) for p in parts[1:]] if check_bounds else []
    out = [dask.delayed(_run_part)(fn, p, rules_key, ids, adjacent, options, meta,
                                   firsts[i] if i < len(firsts) else None)
           for i, p in enumerate(parts)]
    return dd.from_delayed(out, meta=meta, verify_meta=False)


def score(ddf, rules, *, id, item, grouped=False, **options):
    """zyn.score on a dask.dataframe; the same keywords, and `grouped` (see the module's
    help). Returns a dask.dataframe holding the rows a single-process score of the same
    data gives (in the same order when the input was grouped by partition)."""
    options = dict(options, item=item)
    ddf, ids, meta, request, adjacent, check_bounds = _prepare(ddf, rules, id, grouped, options)
    out_meta = meta[ids].iloc[:0].copy()
    out_meta["RULEID"] = pd.Series([], dtype="Int64" if request.include_all else "int64")
    return _map(_score.score, ddf, rules, ids, adjacent, options, out_meta, check_bounds)


def recommend(ddf, rules, *, id, item, top=None, by="confidence", grouped=False, **options):
    """zyn.recommend on a dask.dataframe; the same keywords, and `grouped`."""
    for fixed in ("no_rhs", "include_all"):
        if fixed in options:
            raise TypeError(f"recommend() sets {fixed} itself")
    if by not in _score._BY:
        raise ValueError(f"by: one of {', '.join(_score._BY)}, not {by!r}")
    _score._whole(top, "top", 1)
    _rules.right_sides(rules.iloc[:0], _rules.recognise(rules))
    ddf, ids, meta, _request, adjacent, check_bounds = _prepare(ddf, rules, id, grouped,
                                                            dict(options, item=item, no_rhs=True))
    out_meta = meta[ids].iloc[:0].copy()
    out_meta[item] = pd.Series([], dtype=object)
    out_meta["RULEID"] = pd.Series([], dtype="int64")
    for c in _score._BY:
        out_meta[c] = pd.Series([], dtype="float64")
    return _map(_score.recommend, ddf, rules, ids, adjacent, dict(options, item=item, top=top, by=by),
                out_meta, check_bounds)
