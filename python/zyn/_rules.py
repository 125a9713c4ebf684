"""Rule layouts of a rules DataFrame, recognised from its columns as the procedure does
(names without regard to case), and the right sides of its rules for recommend."""

import re

import numpy as np
import pandas as pd

COUNTED, ITEMSETS, ARROW, SEQUENCE = 1, 2, 3, 4

_SIGNATURES = (
    (COUNTED, ("LHS", "RULEID", "RHS", "COUNT", "CONF", "LIFT", "SUPPORT")),
    (ITEMSETS, ("SETID", "COUNT", "SIZE", "SUPPORT")),
    (ARROW, ("CONF", "COUNT", "EXP_CONF", "_LHAND", "_RHAND", "SET_SIZE")),
    (SEQUENCE, ("CONF", "COUNT", "SUPPORT", "NITEMS")),
)
_ARROW_ITEM = re.compile(r"^=*>$")
_SEPARATOR = " & "


# Every name the procedure may read from a rules data set, besides the item columns.
_READ = ("RULEID", "SETID", "LHS", "RHS", "SIZE", "SET_SIZE", "NITEMS", "COUNT", "CONF", "LIFT",
         "SUPPORT", "EXP_CONF", "_LHAND", "_RHAND")


class Layout:
    """A recognised layout: its code, the item columns in order, and the column of each
    upper-case name."""

    def __init__(self, code, items, names):
        self.code, self.items, self._names = code, items, names

    def column(self, name):
        return self._names.get(name)

    def read_columns(self):
        """The columns the procedure may read, in the frame's order: other columns are
        not handed over (nor converted, whatever their dtype)."""
        wanted = set(_item_columns(self._names, "ITEM")) | set(_item_columns(self._names, "ISET"))
        wanted |= {self._names[n] for n in _READ if n in self._names}
        return [c for c in self._names.values() if c in wanted]


def _item_columns(names, prefix):
    found = []
    while f"{prefix}{len(found) + 1}" in names:
        found.append(names[f"{prefix}{len(found) + 1}"])
    return found


def recognise(rules):
    """The Layout of a rules DataFrame; ValueError naming what is missing."""
    if not isinstance(rules, pd.DataFrame):
        raise TypeError("rules: a DataFrame is needed")
    names = {}
    for c in rules.columns:
        names.setdefault(str(c).upper(), c)
    items, prefix = _item_columns(names, "ITEM"), "ITEM"
    if len(items) < 2:
        items, prefix = _item_columns(names, "ISET"), "ISET"
    if len(items) < 2:
        raise ValueError("rules: no known rule layout: there are not two item columns "
                         "ITEM1, ITEM2 (or ISET1, ISET2 for sequence rules)")
    for code, signature in _SIGNATURES:
        if code == SEQUENCE and prefix != "ISET":
            continue
        if all(s in names for s in signature):
            return Layout(code, items, names)
    raise ValueError("rules: no known rule layout: the columns match none of "
                     + "; ".join(", ".join(sig) for _c, sig in _SIGNATURES))


def _stat(rules, layout, name):
    col = layout.column(name)
    if col is None:
        return np.full(len(rules), np.nan)
    return pd.to_numeric(rules[col], errors="coerce").to_numpy(dtype="float64")


def right_sides(rules, layout):
    """One row per rule and right-side item: RULEID, item (text), confidence, lift,
    support. Rules without a right side (itemsets) give ValueError."""
    if layout.code == ITEMSETS:
        raise ValueError("rules: itemsets (SETID, SIZE) have no right side to recommend")
    rule_ids = pd.to_numeric(rules[layout.column("RULEID")], errors="coerce").to_numpy(dtype="float64")
    stats = [_stat(rules, layout, n) for n in ("CONF", "LIFT", "SUPPORT")]
    item_values = [rules[c].to_numpy(dtype=object) for c in layout.items]
    if layout.code == COUNTED:
        lhs = pd.to_numeric(rules[layout.column("LHS")], errors="coerce").fillna(0).astype("int64").to_numpy()
        rhs = pd.to_numeric(rules[layout.column("RHS")], errors="coerce").fillna(0).astype("int64").to_numpy()
    elif layout.code == ARROW:
        set_size = pd.to_numeric(rules[layout.column("SET_SIZE")], errors="coerce").fillna(0).astype("int64").to_numpy()
    else:
        nitems = pd.to_numeric(rules[layout.column("NITEMS")], errors="coerce").fillna(0).astype("int64").to_numpy()
    g = len(layout.items)

    def text(v):
        return "" if v is None or (isinstance(v, float) and v != v) else str(v).rstrip(" ")

    out_rows, out_items = [], []
    for r in range(len(rules)):
        if layout.code == COUNTED:
            picked = [text(item_values[k][r]) for k in range(lhs[r], min(lhs[r] + rhs[r], g))]
        elif layout.code == ARROW:
            if set_size[r] == 1:
                continue
            n = min(set_size[r] + 1, g)
            values = [text(item_values[k][r]) for k in range(n)]
            arrow = next((k for k, v in enumerate(values) if _ARROW_ITEM.match(v)), None)
            picked = [] if arrow is None else values[arrow + 1:]
        else:
            n = min(nitems[r], g)
            picked = text(item_values[n - 1][r]).split(_SEPARATOR) if n >= 1 else []
        for item in picked:
            out_rows.append(r)
            out_items.append(item)
    idx = np.asarray(out_rows, dtype="int64")
    return pd.DataFrame({
        "RULEID": rule_ids[idx], "item": pd.array(out_items, dtype=object),
        "confidence": stats[0][idx], "lift": stats[1][idx], "support": stats[2][idx]})
