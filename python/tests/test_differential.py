"""zyn.score and zyn.dask.score (threaded scheduler) against the reference scorer on
random small cases: association and sequence rules, NORM, hierarchies, numbers and texts
mixed in data, rules and hierarchy levels. The cases and the reference's rows come from
the build's brute_cases program (tests/brute), the same cases the command line's
differential test scores; a disagreement prints the case."""

import json
import os
import pathlib
import subprocess

import pandas as pd
import pytest

import zyn

CASES = 200
DASK_EVERY = 5      # zyn.dask.score on every fifth case


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    folder = os.environ.get("ZYN_BIN")
    program = pathlib.Path(folder or "") / "brute_cases"
    if not folder or not program.exists():
        pytest.skip("the build's brute_cases program (ZYN_BIN) is not there")
    out = tmp_path_factory.mktemp("cases")
    subprocess.run([str(program), "--first", "1", "--count", str(CASES), "--out", str(out)], check=True)
    return sorted(p for p in out.iterdir() if p.is_dir())


def frame(case_dir, name, kinds):
    """A member of the case with its columns' kinds: numbers as numbers (whole ones as
    int64 when no value is missing), texts as texts."""
    df = pd.read_csv(case_dir / f"{name}.csv", dtype=str, keep_default_na=False)
    for column, kind in zip(df.columns, kinds[name]):
        if kind == "number":
            values = pd.to_numeric(df[column].replace("", None), errors="raise").astype("float64")
            whole = values.notna().all() and (values == values.round()).all() and values.abs().max() < 2**53
            df[column] = values.astype("int64") if whole and len(values) else values
    return df


def options(info, case_dir):
    o = dict(no_rhs=info["no_rhs"], include_all=info["include_all"], norm=info["norm"],
             min_size=info["min_size"], max_size=info["max_size"])
    if info["timed"]:
        o["time"] = "t"
    if info["sequence"]:
        o["same"] = info["same"]
        o["window"] = info["window"]
    levels = [frame(case_dir, n, info["kinds"]) for n in ("h1", "h2") if n in info["kinds"]]
    if info["hierarchy"] == 1:
        o["dimension"] = levels[0]
    elif info["hierarchy"] == 2:
        o["hierarchy"] = levels
    return o


def id_text(v):
    if isinstance(v, float) or hasattr(v, "dtype"):
        return str(int(v)) if float(v).is_integer() else repr(float(v))
    return str(int(v)) if isinstance(v, int) else str(v)


def customer_keys(frame, ids):
    """Each row's customer as the reference names it: its ID values joined by commas."""
    return [",".join(id_text(v) for v in values) for values in zip(*(frame[c] for c in ids))]


def rows_per_customer(result, ids):
    """customer -> sorted RULEIDs ("." for a missing one)."""
    got = {}
    for cust, rule in zip(customer_keys(result, ids), result["RULEID"]):
        got.setdefault(cust, []).append("." if pd.isna(rule) else str(int(rule)))
    return {c: sorted(v) for c, v in got.items()}


def expected(info):
    return {c: sorted("." if r is None else str(r) for r in ids) for c, ids in info["expected"].items()}


def disagreement(info, case_dir, tx, got, want, path):
    for cust in sorted(set(got) | set(want)):
        if got.get(cust, []) != want.get(cust, []):
            rows = tx[[k == cust for k in customer_keys(tx, info["ids"])]]
            return (f"{path}, {info['describe']}customer {cust} with "
                    f"{rows.to_dict('records')}: zyn wrote {got.get(cust, [])}, the reference {want.get(cust, [])}\n"
                    f"rules:\n{(case_dir / 'rules.csv').read_text()}")
    return None


@pytest.mark.filterwarnings("ignore::zyn.ZynWarning")
def test_score_and_dask_agree_with_the_reference(cases):
    dd = pytest.importorskip("dask.dataframe")
    import zyn.dask

    failures = []
    for n, case_dir in enumerate(cases):
        info = json.loads((case_dir / "case.json").read_text())
        tx = frame(case_dir, "tx", info["kinds"])
        rules = frame(case_dir, "rules", info["kinds"])
        o = options(info, case_dir)
        want = expected(info)
        ids = info["ids"]
        got = rows_per_customer(zyn.score(tx, rules, id=ids, item="item", **o), ids)
        bad = disagreement(info, case_dir, tx, got, want, "zyn.score")
        if bad is None and n % DASK_EVERY == 0:
            parts = dd.from_pandas(tx, npartitions=3, sort=False)
            result = zyn.dask.score(parts, rules, id=ids, item="item", **o).compute(scheduler="threads")
            bad = disagreement(info, case_dir, tx, rows_per_customer(result, ids), want, "zyn.dask.score")
        if bad is not None:
            failures.append(bad)
    assert not failures, f"{len(failures)} of {len(cases)} cases disagree; the first:\n{failures[0]}"
