"""The right sides of a rules DataFrame's rules with their measures, for the ranking a
zyn.Rules does in the host (zyn/loaded/loaded_rank.cpp) until the loaded set takes
the procedure's own TOP=/BY= rows, which zyn.recommend reads; this file goes with that
ranking."""

import re

import numpy as np
import pandas as pd

from ._rules import ARROW, COUNTED, ITEMSETS

_ARROW_ITEM = re.compile(r"^=*>$")
_SEPARATOR = " & "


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
        # numbers by their own text, as the procedure keys them: 2.0 is "2"
        if v is None or (isinstance(v, (float, np.floating)) and v != v):
            return ""
        if isinstance(v, (float, np.floating)):
            return str(int(v)) if float(v).is_integer() else repr(float(v))
        return str(v).rstrip(" ")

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
