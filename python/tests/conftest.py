"""Shared fixtures: the retail example as DataFrames, and the zyn command line of the
same build for checking the package against it."""

import datetime
import os
import pathlib
import subprocess

import pandas as pd
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
RETAIL = ROOT / "examples" / "retail"


def _zyn_program():
    folder = os.environ.get("ZYN_BIN")
    if not folder:
        pytest.skip("ZYN_BIN (the build's bin folder) is not set")
    return pathlib.Path(folder) / "zyn"


@pytest.fixture(scope="session")
def retail():
    """The retail data sets, `day` as datetime.date values."""
    frames = {}
    for name in ("trans", "assoc", "catrules", "seqrules", "prodcat", "catdept", "dim"):
        frames[name] = pd.read_csv(RETAIL / f"{name}.csv", keep_default_na=False, na_values=[""])
    frames["trans"]["day"] = [datetime.date.fromisoformat(d) for d in frames["trans"]["day"]]
    return frames


@pytest.fixture
def cli(tmp_path):
    """Runs a program with the zyn command line on the retail files; returns the named
    output read back as text columns."""

    def run(program, member):
        for f in RETAIL.glob("*.csv"):
            (tmp_path / f.name).write_bytes(f.read_bytes())
        for f in RETAIL.glob("*.schema.json"):
            (tmp_path / f.name).write_bytes(f.read_bytes())
        prog = tmp_path / "p.zyn"
        prog.write_text(program)
        subprocess.run([str(_zyn_program()), "--lib", f"WORK={tmp_path}", str(prog)],
                       check=True, capture_output=True)
        return pd.read_csv(tmp_path / f"{member}.csv", dtype=str, keep_default_na=False)

    return run


def as_text(df):
    """The columns as the CSV text the command line writes (missing numbers empty)."""
    out = pd.DataFrame()
    for c in df.columns:
        s = df[c]
        if pd.api.types.is_numeric_dtype(s.dtype):
            out[c] = [("" if pd.isna(v) else (str(int(v)) if float(v).is_integer() else repr(float(v)))) for v in s]
        else:
            out[c] = ["" if v is None or v is pd.NaT or (isinstance(v, float) and v != v) else str(v) for v in s]
    return out


def pytest_sessionfinish(session, exitstatus):
    """A run that passed but skipped tests ends with 77, which ctest shows as Skipped;
    with ZYN_NO_SKIPS=1 (CI, where every dependency is installed) it fails."""
    if exitstatus != 0:
        return
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or not reporter.stats.get("skipped"):
        return
    session.exitstatus = 1 if os.environ.get("ZYN_NO_SKIPS") == "1" else 77
