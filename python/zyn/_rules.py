"""Rule layouts of a rules DataFrame, recognised from its columns as the procedure does
(names without regard to case): which columns to hand to the engine, and the checks
made before a run."""

import pandas as pd

COUNTED, ITEMSETS, ARROW, SEQUENCE = 1, 2, 3, 4

_SIGNATURES = (
    (COUNTED, ("LHS", "RULEID", "RHS", "COUNT", "CONF", "LIFT", "SUPPORT")),
    (ITEMSETS, ("SETID", "COUNT", "SIZE", "SUPPORT")),
    (ARROW, ("CONF", "COUNT", "EXP_CONF", "_LHAND", "_RHAND", "SET_SIZE")),
    (SEQUENCE, ("CONF", "COUNT", "SUPPORT", "NITEMS")),
)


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
