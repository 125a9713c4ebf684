"""zyn.run: a program in the statement language, with DataFrames as data sets."""

from __future__ import annotations

import os
from collections.abc import Iterator, Mapping
from typing import Any, Union

import numpy as np
import pandas as pd

from . import _frames, _log, _zyn
from ._keywords import checked_keywords

_MODULE = os.environ.get("ZYN_MODULE") or os.path.join(os.path.dirname(__file__), "libzyncartr.so")

WORK = "WORK"
RULEID = "RULEID"

# Settings the binding decides: scoring stays on the calling thread. A process that
# embeds the host has other threads (the interpreter's, Dask's), and a host that forked
# workers from it could copy a lock held by one of them; processes scale out instead.
_FIXED_SETTINGS = {"THREADS": "1"}

Library = Union[str, "os.PathLike[str]", pd.DataFrame, Mapping[str, pd.DataFrame]]


def _settings(settings: Mapping[str, Any] | None) -> list[tuple[str, str]]:
    if settings is not None and not isinstance(settings, Mapping):
        raise TypeError(f"settings: a mapping of setting names to values is needed, not {type(settings).__name__}")
    out = dict(_FIXED_SETTINGS)
    for name, value in (settings or {}).items():
        if not isinstance(name, str):
            raise TypeError(f"settings: the setting name {name!r} is not a str")
        if name.upper() in _FIXED_SETTINGS:
            raise ValueError(f"settings: {name} is set by the Python binding and cannot be changed")
        out[name.upper()] = value if isinstance(value, str) else str(value)
    return list(out.items())


def execute(program, memory, folders=None, settings=None):
    """Runs a program; `memory` maps library names to {member: Table}. Returns the log
    lines, {library: {MEMBER: Table}} of the members the steps wrote, the end codes,
    and the CartrecError to raise when the run failed (else None)."""
    codes, program_errors, log_text, outputs = _zyn.run(
        program, memory, dict(folders or {}), _settings(settings), _MODULE)
    lines, failure = _log.report(log_text, codes, program_errors)
    return lines, outputs, codes, failure


def _key(name: str) -> str:
    """The key of a data set name: lower case, one level for WORK."""
    if not isinstance(name, str):
        raise KeyError(name)
    lib, dot, member = name.lower().rpartition(".")
    return member if not dot or lib == WORK.lower() else f"{lib}.{member}"


def _rule_ids(df: pd.DataFrame) -> pd.DataFrame:
    """RULEID as Int64 where every value present is whole, as zyn.score gives it."""
    for c in df.columns:
        if str(c).upper() != RULEID or not pd.api.types.is_float_dtype(df[c].dtype):
            continue
        values = df[c].to_numpy()
        present = values[~np.isnan(values)]
        if (present == np.trunc(present)).all() and (np.abs(present) < 2.0 ** 63).all():
            df[c] = _frames.whole_numbers(values, True)
    return df


class RunResult(Mapping):
    """What zyn.run returns: the data sets the steps wrote to memory libraries.

    A mapping of data set names to DataFrames. The keys are lower case: ``"recs"`` for
    WORK.RECS, ``"lib.member"`` for a member of another library; a name is looked up in
    any case, and ``"work.recs"`` finds ``"recs"``. RULEID is Int64 where every value
    is whole (as ``zyn.score`` gives it), other numeric variables float64 (date-times
    datetime64, dates datetime.date values, times timedelta64), character variables
    str (object dtype, whatever the dtype of the column they came from: a categorical
    one too).

    Attributes
    ----------
    codes : list of int
        The end code of every step that ran.
    log : list of str
        Every line of the run's log.
    """

    def __init__(self, outputs: Mapping[str, Mapping[str, Any]], codes: list[int], log: list[str]) -> None:
        self._frames: dict[str, Any] = {}
        for lib, members in outputs.items():
            for member, table in members.items():
                self._frames[_key(f"{lib}.{member}")] = table
        self.codes = list(codes)
        self.log = list(log)

    def __getitem__(self, name: str) -> pd.DataFrame:
        key = _key(name)
        value = self._frames[key]
        if not isinstance(value, pd.DataFrame):
            value = self._frames[key] = _rule_ids(_frames.to_frame(value))
        return value

    def __iter__(self) -> Iterator[str]:
        return iter(self._frames)

    def __len__(self) -> int:
        return len(self._frames)

    def __repr__(self) -> str:
        return f"RunResult(codes={self.codes}, data sets={list(self._frames)})"

    def __reduce__(self):
        return (_rebuilt, ({k: self[k] for k in self._frames}, self.codes, self.log))


def _rebuilt(frames, codes, log):
    result = RunResult({}, codes, log)
    result._frames.update(frames)
    return result


@checked_keywords()
def run(program: str, *, libraries: Mapping[str, Library] | None = None,
        settings: Mapping[str, Any] | None = None) -> RunResult:
    """Runs a program in the statement language.

    Parameters
    ----------
    program : str
        The statements, one or more steps.
    libraries : mapping, optional
        Library name to a folder (str or path: data sets on files there), or to a
        mapping of data set names to DataFrames (a library in memory). A DataFrame
        given directly under a name is a data set of WORK. WORK is a library in memory
        unless it is given a folder, so OUT= data sets of one-level names come back as
        DataFrames.
    settings : mapping, optional
        Host settings, name to value (THREADS is the binding's: 1).

    Returns
    -------
    RunResult
        The data sets written to memory libraries, the end codes and the log.

    Raises
    ------
    CartrecError
        When a step ends with code 1008 or above or the program has errors; its
        ``result`` holds what the steps before it wrote.
    TypeError
        For a program that is not a str, or a library or setting of the wrong type.
    ValueError
        For a library given both a folder and DataFrames, a whole-number column beyond
        2**53, a setting the binding fixes, or a setting the host does not know or whose
        value it refuses (the host's message).
    KeyboardInterrupt
        On Ctrl-C: the running step stops at once and commits nothing, and no later
        step runs (what earlier steps wrote to folders stays).

    Notes
    -----
    Every WARNING of the log becomes a ZynWarning, every NOTE goes to the logger "zyn"
    at INFO, every ERROR at ERROR.
    """
    if not isinstance(program, str):
        raise TypeError(f"program: the statements are a str, not {type(program).__name__}")
    if libraries is not None and not isinstance(libraries, Mapping):
        raise TypeError(f"libraries: a mapping of library names is needed, not {type(libraries).__name__}")
    memory: dict[str, dict[str, Any]] = {WORK: {}}
    folders: dict[str, str] = {}
    for name, value in (libraries or {}).items():
        if isinstance(value, pd.DataFrame):
            memory[WORK][str(name)] = _frames.to_table(value, f"data set {name}")
        elif isinstance(value, Mapping):
            lib = str(name).upper()
            tables = memory.setdefault(lib, {})
            for member, df in value.items():
                if not isinstance(df, pd.DataFrame):
                    raise TypeError(f"libraries: data set {member} of library {lib} is not a DataFrame")
                tables[str(member)] = _frames.to_table(df, f"data set {lib}.{member}")
        elif isinstance(value, (str, os.PathLike)):
            folders[str(name).upper()] = os.fspath(value)
        else:
            raise TypeError(f"libraries: {name} is neither a folder, a DataFrame nor a mapping of DataFrames")
    for lib in folders:
        if lib in memory and memory[lib] and lib != WORK:
            raise ValueError(f"libraries: {lib} is given both a folder and DataFrames")
        if lib == WORK and memory[WORK]:
            raise ValueError("libraries: WORK is given a folder and DataFrames are given as WORK data sets")
        memory.pop(lib, None)
    lines, outputs, codes, failure = execute(program, memory, folders, settings)
    result = RunResult(outputs, codes, lines)
    if failure is not None:
        failure.result = result
        raise failure
    return result
