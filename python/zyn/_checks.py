"""Checks of the values the public functions take: TypeError for a value of the wrong
type, ValueError for one of the right type out of range, each naming the parameter."""

from __future__ import annotations

import datetime
import re
from collections.abc import Iterable, Sequence

import numpy as np
import pandas as pd
from pandas.api import types as pdt

NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]{0,31}$")
RULEID = "RULEID"
_TIMEDELTAS = (pd.Timedelta, datetime.timedelta, np.timedelta64)
_SECONDS_PER_DAY = 86400.0


def flag(value: object, what: str) -> bool:
    """A bool option: True or False (NumPy's too), nothing that only looks like one."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{what}: True or False is needed, not {value!r}")
    return bool(value)


def whole(value: object, what: str, minimum: int = 0) -> int | None:
    """A whole-number option of at least `minimum`, or None."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what}: a whole number is needed, not {value!r}")
    if value < minimum:
        raise ValueError(f"{what}: a whole number of at least {minimum} is needed, not {value!r}")
    return int(value)


def choice(value: object, what: str, choices: Sequence[str]) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what}: one of {', '.join(choices)} is needed, not {value!r}")
    if value not in choices:
        raise ValueError(f"{what}: one of {', '.join(choices)}, not {value!r}")
    return value


def column_name(value: object, what: str, present: Sequence[object]) -> str:
    """A column of the transactions, named by a str."""
    if not isinstance(value, str):
        raise TypeError(f"{what}: a column name (str) is needed, not {value!r}")
    if value not in present:
        raise ValueError(f"transactions: there is no column {value!r} (given as {what}=)")
    return value


def variable_name(value: str, what: str) -> str:
    """A column that the procedure is given by name: a variable name."""
    if not NAME.match(value):
        raise ValueError(f"{what}: the column name {value!r} is not a variable name "
                         "(letters, digits and _, at most 32, not starting with a digit)")
    return value


def id_columns(value: object, present: Sequence[object]) -> list[str]:
    """The customer's ID columns, checked as the procedure checks its ID variables: each
    there, none named twice, none named RULEID (in any case), which OUT= receives."""
    names = [value] if isinstance(value, str) else list(value) if isinstance(value, Iterable) else []
    if not names or not all(isinstance(n, str) for n in names):
        raise TypeError(f"id: a column name or a list of column names is needed, not {value!r}")
    for k, name in enumerate(names):
        column_name(name, "id", present)
        if name.upper() == RULEID:
            raise ValueError(f"id: ID variable {name} has the name of the RULEID variable that OUT= receives; "
                             "rename the column")
        if name in names[:k]:
            raise ValueError(f"id: ID variable {name} is named more than once")
    return names


def time_amount(value: object, what: str, time_dtype: object, date_values: bool) -> int | None:
    """SAME= and WINDOW= in the units of the time column, at least 0; timedeltas for
    datetime and timedelta columns are seconds, for date columns days."""
    if value is None:
        return None
    if isinstance(value, _TIMEDELTAS):
        if pd.isna(value):
            raise ValueError(f"{what}: a timedelta that is not NaT is needed")
        seconds = pd.Timedelta(value).total_seconds()
        if date_values:
            seconds /= _SECONDS_PER_DAY
        elif not (pdt.is_datetime64_any_dtype(time_dtype) or pdt.is_timedelta64_dtype(time_dtype)):
            raise TypeError(f"{what}: a timedelta needs a datetime, date or timedelta time column")
        if seconds != int(seconds):
            raise ValueError(f"{what}: {value} is not a whole number of time units")
        value = int(seconds)
    elif isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what}: a whole number of time units or a timedelta is needed, not {value!r}")
    return whole(value, what)


def unique_columns(df: pd.DataFrame, what: str) -> None:
    """A frame whose column labels name one column each."""
    if not df.columns.is_unique:
        twice = df.columns[df.columns.duplicated()][0]
        raise ValueError(f"{what}: the column name {twice!r} is given to more than one column")
