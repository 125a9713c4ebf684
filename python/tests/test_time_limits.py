"""SAME= and WINDOW= of any size through zyn.score: times in milliseconds with windows
beyond 2**31 - 1 are used as given, never clamped."""

import pandas as pd
import pytest

import zyn

RULES = pd.DataFrame({"RULEID": [1], "NITEMS": [2], "COUNT": [5], "CONF": [50.0], "SUPPORT": [10.0],
                      "ISET1": ["A"], "ISET2": ["B"]})


@pytest.mark.parametrize("window, same, customers", [
    (10**12, None, [1, 2]),          # B 2.5e9 ms and 3.5e11 ms after A: both within 10**12
    (3_000_000_000, None, [1]),      # 2.5e9 within, 3.5e11 not
    (10**12, 2_500_000_000, [2]),    # the gap must exceed SAME
])
def test_limits_beyond_int32_are_kept(window, same, customers):
    tx = pd.DataFrame({"cust": [1, 1, 2, 2], "item": ["A", "B", "A", "B"],
                       "t": [0.0, 2.5e9, 0.0, 3.5e11]})
    got = zyn.score(tx, RULES, id="cust", item="item", time="t", window=window, same=same)
    assert list(got["cust"]) == customers
