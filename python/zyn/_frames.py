"""DataFrames to memory tables and back.

Character columns (object, str, category) become character variables as long as their
longest UTF-8 value; integer, float and bool columns numeric ones; datetime64 columns
date-times (seconds since 1970, UTC for zoned ones), columns of datetime.date values
dates (days since 1970), timedelta64 columns times (seconds). None, NaN, NaT and pd.NA
are missing values.

zyn.Rules reads a frame's columns and makes its results here too, with as few Python
calls as it can (other threads wait for the GIL meanwhile): a column's values taken
from the block manager, and result frames made of their blocks as the constructor
would make them.
"""

import numpy as np
import pandas as pd
from pandas.api import types as pdt

from . import _zyn

try:
    # a frame of its blocks and a column's values without a Series: what the
    # constructor and indexing give, without their checks and objects
    from pandas._libs.internals import BlockPlacement
    from pandas.core.arrays.masked import BaseMaskedArray
    from pandas.core.internals import BlockManager
    from pandas.core.internals.blocks import get_block_type
except ImportError:  # pragma: no cover - a pandas without them
    BlockManager = None

# Internals change between pandas' series: the paths through them are taken only on the
# series the test suite checks them against (the one the Debian package depends on);
# any other pandas gets the public constructors and indexing, the same frames, slower.
_CHECKED_SERIES = {(1, 5)}


def _series(version):
    try:
        return tuple(int(p) for p in version.split(".")[:2])
    except ValueError:
        return None


if _series(pd.__version__) not in _CHECKED_SERIES:  # pragma: no cover - another pandas
    BlockManager = None

_NS_PER_SECOND = 1e9
_SECONDS_PER_DAY = 86400.0


def _nanos_to_seconds(values):
    nanos = values.view("int64")
    out = nanos.astype("float64") / _NS_PER_SECOND
    out[nanos == np.iinfo("int64").min] = np.nan
    return out


_EXACT = 2 ** 53


def _check_exact(name, s, what):
    """Whole numbers beyond 2**53 would round to their neighbours as numeric values (two
    customers 2**53 and 2**53 + 1 would become one basket): refused, naming the column."""
    lo, hi = int(s.min()), int(s.max())
    if hi > _EXACT or lo < -_EXACT:
        big = hi if hi > _EXACT else lo
        raise ValueError(f"{what}: column {name!r} holds whole numbers beyond 2**53 (such as {big}) that a "
                         f"numeric variable cannot hold exactly; give it as text: .astype(str)")


def _add_column(table, name, s, what):
    dtype = s.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        cats = [str(c) for c in dtype.categories]
        table.add_category(name, s.cat.codes.to_numpy(dtype="int64"), cats)
    elif pdt.is_bool_dtype(dtype) or pdt.is_integer_dtype(dtype):
        if not pdt.is_bool_dtype(dtype) and len(s) and s.notna().any():
            _check_exact(name, s, what)
        table.add_numeric(name, "integer", s.to_numpy(dtype="float64", na_value=np.nan))
    elif pdt.is_float_dtype(dtype):
        table.add_numeric(name, "number", s.to_numpy(dtype="float64", na_value=np.nan))
    elif pdt.is_datetime64_any_dtype(dtype):
        if getattr(dtype, "tz", None) is not None:
            s = s.dt.tz_convert("UTC").dt.tz_localize(None)
        table.add_numeric(name, "datetime", _nanos_to_seconds(s.to_numpy(dtype="datetime64[ns]")))
    elif pdt.is_timedelta64_dtype(dtype):
        table.add_numeric(name, "time", _nanos_to_seconds(s.to_numpy(dtype="timedelta64[ns]")))
    elif pdt.is_object_dtype(dtype) or pdt.is_string_dtype(dtype):
        missing = s.isna().to_numpy()
        values = np.ascontiguousarray(s.to_numpy(dtype=object))
        if pdt.infer_dtype(s, skipna=True) == "date":
            days = pd.to_datetime(s).to_numpy(dtype="datetime64[ns]")
            table.add_numeric(name, "date", _nanos_to_seconds(days) / _SECONDS_PER_DAY)
        else:
            table.add_text(name, values, missing)
    else:
        raise TypeError(f"{what}: column {name!r} has the dtype {dtype}, which is neither "
                        "text, a number, a datetime nor a date")


def to_table(df, what, columns=None):
    """A memory table of the DataFrame's columns (all, or those named, in that order)."""
    table = _zyn.Table()
    names = list(df.columns) if columns is None else list(columns)
    for name in names:
        _add_column(table, str(name), df[name], what)
    return table


def whole_numbers(values, nullable):
    """Whole numbers as int64, or as Int64 (NaN: <NA>) when nullable."""
    if not nullable:
        return values.astype("int64")
    missing = np.isnan(values)
    return pd.arrays.IntegerArray(np.where(missing, 0, values).astype("int64"), missing)


def column_values(table, i, kind):
    """The values of a table's column as a NumPy array or pandas array."""
    if kind == "string":
        return table.texts(i)
    values = table.numbers(i)
    if kind == "integer":
        return whole_numbers(values, bool(np.isnan(values).any()))
    if kind == "datetime":
        return pd.to_datetime(values * _NS_PER_SECOND, unit="ns")
    if kind == "date":
        stamps = pd.to_datetime(values * _SECONDS_PER_DAY * _NS_PER_SECOND, unit="ns")
        return np.array([None if s is pd.NaT else s.date() for s in stamps], dtype=object)
    if kind == "time":
        return pd.to_timedelta(values * _NS_PER_SECOND, unit="ns")
    return values


def to_frame(table):
    """A DataFrame of a table that a step wrote."""
    data = {}
    for i, (name, kind, _label) in enumerate(table.columns()):
        data[name] = column_values(table, i, kind)
    return pd.DataFrame(data, index=pd.RangeIndex(table.rows))


def frame_column(df, name):
    """The values of a column of a frame whose labels are unique (a NumPy array or a
    pandas array), as df[name].array holds them, without making the Series."""
    if BlockManager is not None:
        manager = df._mgr
        if hasattr(manager, "iget_values"):
            return manager.iget_values(df.columns.get_loc(name))
    return df[name]._values


# the block class of each dtype met
_BLOCK_TYPES = {}


def numpy_columns(df, i, j):
    """The values of columns i and j of a frame (by position) when both are rows of 2-D
    NumPy blocks, else (None, None): what df._mgr.iget_values gives for them, read from
    the blocks with fewer calls (a call that other threads wait for makes them)."""
    manager = df._mgr
    if type(manager) is not BlockManager:
        return None, None
    blocks, at, row = manager.blocks, manager.blknos, manager.blklocs
    a, b = blocks[at[i]].values, blocks[at[j]].values
    if type(a) is not np.ndarray or type(b) is not np.ndarray or a.ndim != 2 or b.ndim != 2:
        return None, None
    return a[row[i]], b[row[j]]


def frame_of(columns, rows):
    """pd.DataFrame(columns, copy=False) for 1-D columns of `rows` values each, under a
    RangeIndex. NumPy arrays of numbers, bools and objects and pandas' masked arrays
    (Int64 and the like) become the frame's blocks as they are, without the
    constructor's checks (a small frame in a tenth of its time); a frame with any other
    column is left to the constructor."""
    if BlockManager is not None:
        blocks = []
        for k, v in enumerate(columns.values()):
            if type(v) is np.ndarray and v.ndim == 1 and v.dtype.kind in "iufbO":
                v = v.reshape(1, -1)
            elif not isinstance(v, BaseMaskedArray):
                break
            kind = _BLOCK_TYPES.get(v.dtype)
            if kind is None:
                kind = _BLOCK_TYPES.setdefault(v.dtype, get_block_type(v.dtype))
            blocks.append(kind(v, BlockPlacement(slice(k, k + 1)), 2))
        else:
            names = np.array(list(columns), dtype=object)
            labels = pd.Index._simple_new(names) if all(type(c) is str for c in names) else pd.Index(names)
            manager = BlockManager(tuple(blocks), [labels, pd.RangeIndex._simple_new(range(rows))],
                                   verify_integrity=False)
            from_manager = getattr(pd.DataFrame, "_from_mgr", None)
            return pd.DataFrame(manager) if from_manager is None else from_manager(manager, manager.axes)
    return pd.DataFrame(columns, copy=False)


if BlockManager is not None:
    _INT64_BLOCK = get_block_type(np.dtype("int64"))
    _MASKED_BLOCK = get_block_type(pd.Int64Dtype())
    _from_manager = getattr(pd.DataFrame, "_from_mgr", None)
    _INTEGER_ARRAY = pd.arrays.IntegerArray
    _FRAME_NEW = pd.DataFrame.__new__
    _FRAME_INIT = pd.core.generic.NDFrame.__init__


def id_and_whole_frame(names, ids, values, mask):
    """frame_of for the commonest result, with the least Python: an int64 column and a
    column of whole numbers, Int64 made of their int64 values and missing mask, under
    the labels `names` (an object array of two)."""
    if BlockManager is None:
        return pd.DataFrame({names[0]: ids, names[1]: pd.arrays.IntegerArray(values, mask)}, copy=False)
    # values are int64 as they come: the base class's checks (of the mask) suffice
    whole = _INTEGER_ARRAY.__new__(_INTEGER_ARRAY)
    BaseMaskedArray.__init__(whole, values, mask)
    blocks = (_INT64_BLOCK(ids.reshape(1, -1), BlockPlacement(slice(0, 1)), 2),
              _MASKED_BLOCK(whole, BlockPlacement(slice(1, 2)), 2))
    manager = BlockManager(blocks, [pd.Index._simple_new(names.copy()), pd.RangeIndex._simple_new(range(len(ids)))],
                           verify_integrity=False)
    if _from_manager is not None:
        return _from_manager(manager, manager.axes)
    frame = _FRAME_NEW(pd.DataFrame)
    _FRAME_INIT(frame, manager)   # what DataFrame(manager) does, less its checks
    return frame
