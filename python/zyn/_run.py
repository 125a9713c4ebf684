"""zyn.run: a program in the statement language, with DataFrames as data sets."""

import os
from collections.abc import Mapping

import pandas as pd

from . import _frames, _log, _zyn

_MODULE = os.environ.get("ZYN_MODULE") or os.path.join(os.path.dirname(__file__), "libzyncartr.so")

WORK = "WORK"

# Settings the binding decides: scoring stays on the calling thread. A process that
# embeds the host has other threads (the interpreter's, Dask's), and a host that forked
# workers from it could copy a lock held by one of them; processes scale out instead.
_FIXED_SETTINGS = {"THREADS": "1"}


def _settings(settings):
    out = dict(_FIXED_SETTINGS)
    for name, value in (settings or {}).items():
        if str(name).upper() in _FIXED_SETTINGS:
            raise ValueError(f"settings: {name} is set by the Python binding and cannot be changed")
        out[str(name).upper()] = value if isinstance(value, str) else str(value)
    return list(out.items())


def execute(program, memory, folders=None, settings=None):
    """Runs a program; `memory` maps library names to {member: Table}. Returns the log
    lines and {library: {MEMBER: Table}} of the members the steps wrote."""
    codes, program_errors, log_text, outputs = _zyn.run(
        program, memory, dict(folders or {}), _settings(settings), _MODULE)
    lines = _log.report(log_text, codes, program_errors)
    return lines, outputs, codes


class RunResult(Mapping):
    """What zyn.run returns: the data sets the steps wrote to memory libraries as
    DataFrames, by name ("recs" for WORK.RECS, "lib.member" otherwise, in any case),
    the end codes of the steps and the log lines."""

    def __init__(self, outputs, codes, log):
        self._frames = {}
        for lib, members in outputs.items():
            for member, table in members.items():
                self._frames[f"{lib}.{member}".upper()] = table
        self.codes = list(codes)
        self.log = list(log)

    @staticmethod
    def _key(name):
        name = str(name).upper()
        return name if "." in name else f"{WORK}.{name}"

    def __getitem__(self, name):
        key = self._key(name)
        value = self._frames[key]
        if not isinstance(value, pd.DataFrame):
            value = self._frames[key] = _frames.to_frame(value)
        return value

    def __iter__(self):
        return iter(self._frames)

    def __len__(self):
        return len(self._frames)

    def __repr__(self):
        return f"RunResult(codes={self.codes}, data sets={list(self._frames)})"


def run(program, libraries=None, settings=None):
    """Runs `program` (statement text) and returns a RunResult.

    `libraries` maps a library name either to a folder (str or path: data sets on
    files there) or to a mapping of data set names to DataFrames (a library in memory);
    a DataFrame given directly under a name is a data set of WORK. WORK is a library in
    memory unless it is given a folder, so OUT= data sets of one-level names come back
    as DataFrames. `settings` are host settings (name: value).

    Every WARNING of the log becomes a ZynWarning, every NOTE goes to the logger "zyn";
    a step that ends with code 1008 or above raises CartrecError with the code and the
    log lines."""
    if not isinstance(program, str):
        raise TypeError("program: the statements are a str")
    memory, folders = {WORK: {}}, {}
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
    lines, outputs, codes = execute(program, memory, folders, settings)
    return RunResult(outputs, codes, lines)
