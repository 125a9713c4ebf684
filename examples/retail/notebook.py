#!/usr/bin/python3
"""The retail example from Python: the top 3 recommendations per trip with pandas, and
the same on Dask.

    PYTHONPATH=build/python /usr/bin/python3 examples/retail/notebook.py

Loads the data sets of this folder with pandas, scores each customer's history against
the association rules (NO_RHS), keeps the three best items per customer by confidence
(never an item the customer already bought), prints them for the first customers with
the product's category, then runs the same on a dask.dataframe of three partitions and
checks that it gives the same rows.
"""

import datetime
import pathlib
import sys
import warnings

import dask.dataframe as dd
import pandas as pd

import zyn
import zyn.dask

here = pathlib.Path(__file__).resolve().parent


def load(name):
    return pd.read_csv(here / f"{name}.csv", keep_default_na=False, na_values=[""])


trans = load("trans")
trans["day"] = [datetime.date.fromisoformat(d) for d in trans["day"]]
assoc = load("assoc")
category = load("prodcat").set_index("product")["category"]

# The three best items per customer (all trips together).
top3 = zyn.recommend(trans, assoc, id="cust", item="product", top=3)
top3["category"] = top3["product"].map(category)
print(f"{top3['cust'].nunique()} customers get recommendations; the first five:\n")
print(top3.head(15).to_string(index=False))

# The same on Dask: partitions of whole customers (the customer as a sorted index).
with warnings.catch_warnings():
    warnings.simplefilter("ignore", zyn.ZynWarning)
    ddf = dd.from_pandas(trans.set_index("cust"), npartitions=3, sort=True)
    on_dask = zyn.dask.recommend(ddf, assoc, id="cust", item="product", top=3).compute(scheduler="threads")
same = on_dask.reset_index(drop=True).equals(top3.drop(columns="category"))
print(f"\nDask, {ddf.npartitions} partitions: {len(on_dask)} rows, the same as pandas: {same}")
if not same:
    sys.exit("the Dask recommendations differ from pandas'")
