"""Customers of a transactions DataFrame: which rows make a basket, and in what order the
procedure reads them.

A customer is a combination of ID values, compared as pandas groupby compares them; a
row with a missing ID value (None, NaN, NaT, pd.NA) belongs to no customer and is left
out, as groupby leaves it out. By default the rows of a customer are brought together
(customers in the order of their first rows, rows in their own order: a stable sort),
so rows need not be adjacent. With grouped=True the rows keep their order and each run
of equal ID values is a basket, as the procedure reads a data set: a customer met again
after others is then scored once per run, with a warning.
"""

from __future__ import annotations

import logging
import warnings
from collections.abc import Sequence

import numpy as np
import pandas as pd

from ._log import ZynWarning, caller_level

logger = logging.getLogger("zyn")


def customer_codes(transactions: pd.DataFrame, ids: Sequence[str]) -> tuple[np.ndarray, int]:
    """The customer of every row numbered from 0 in order of first appearance (-1 for
    a row with a missing ID value), and the number of customers."""
    if len(ids) == 1:
        codes, uniques = pd.factorize(transactions[ids[0]], sort=False, use_na_sentinel=True)
        return codes.astype("int64", copy=False), len(uniques)
    groups = transactions.groupby(list(ids), sort=False, dropna=True, observed=True)
    codes = groups.ngroup().to_numpy(dtype="float64", na_value=np.nan)
    return np.where(np.isnan(codes), -1, codes).astype("int64"), groups.ngroups


try:
    # pandas' own grouping order: a counting sort when there are few groups per row
    from pandas.core.sorting import get_group_index_sorter
except ImportError:  # pragma: no cover - pandas without it
    get_group_index_sorter = None


def _stable_order(codes: np.ndarray, count: int) -> np.ndarray:
    """The rows in the order of their codes (-1 first), each code's rows in their own
    order."""
    if get_group_index_sorter is None:
        return np.argsort(codes, kind="stable")
    return get_group_index_sorter(codes.astype(np.intp, copy=False), count)


class Customers:
    """The rows of the baskets as the procedure is to read them.

    rows: the transactions' row of each row read (None: every row, in order);
    number: the customer number of each row read, ascending by run;
    starts: the transactions' first row of every customer number;
    of_rows: the customer number of every transactions row (-1: not read)."""

    def __init__(self, transactions: pd.DataFrame, ids: Sequence[str], grouped: bool) -> None:
        codes, count = customer_codes(transactions, ids)
        n = len(codes)
        kept = codes >= 0
        dropped = n - int(kept.sum())
        if dropped:
            logger.info("NOTE: %d row(s) with a missing ID value belong to no customer and were left out.", dropped)
        present = codes if dropped == 0 else codes[kept]
        adjacent = bool((present[1:] >= present[:-1]).all())
        if grouped or adjacent:
            rows = None if dropped == 0 else np.flatnonzero(kept)
            read = present
        else:
            rows = _stable_order(codes, count)[dropped:]   # the left-out rows (-1) sort first
            read = codes[rows]
        change = np.ones(len(read), dtype=bool)
        change[1:] = read[1:] != read[:-1]
        self.rows = rows
        self.number = np.cumsum(change) - 1
        firsts = np.flatnonzero(change)
        self.starts = firsts if rows is None else rows[firsts]
        self._n = n
        self.split = len(firsts) - count
        if self.split > 0:
            self._warn_split(transactions, ids, read, firsts)

    @property
    def of_rows(self) -> np.ndarray:
        if self.rows is None:
            return self.number
        out = np.full(self._n, -1, dtype="int64")
        out[self.rows] = self.number
        return out

    def take(self, s: pd.Series) -> pd.Series:
        """A column's values in the order read."""
        return s if self.rows is None else s.iloc[self.rows]

    def _warn_split(self, transactions, ids, read, firsts):
        run_codes = read[firsts]
        again = np.ones(len(run_codes), dtype=bool)
        again[np.unique(run_codes, return_index=True)[1]] = False
        count = len(np.unique(run_codes[again]))
        again = int(np.flatnonzero(again)[0])
        row = int(self.starts[again])
        who = tuple(transactions[c].iloc[row] for c in ids)
        warnings.warn(f"WARNING: Customer {who[0] if len(who) == 1 else who!r} (row {row + 1}) appears again "
                      "after other customers: its rows are not adjacent, and with grouped=True each run of them "
                      f"was scored as a basket of its own (leave grouped=False to have them grouped). Customers "
                      f"whose rows are not adjacent: {count}.", ZynWarning, stacklevel=caller_level())
