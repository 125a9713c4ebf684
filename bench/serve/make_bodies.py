#!/usr/bin/python3
"""Writes request bodies for the wrk script beside: one JSON body a line, each the basket
of one customer of a transactions CSV (cust,item), or BATCH customers per body.

usage: make_bodies.py TRANSACTIONS.csv OUT.jsonl [BATCH]"""
import csv
import json
import sys


def main():
    source, out = sys.argv[1], sys.argv[2]
    batch = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    baskets, order = {}, []
    with open(source, newline="") as f:
        for row in csv.DictReader(f):
            if row["cust"] not in baskets:
                baskets[row["cust"]] = []
                order.append(row["cust"])
            baskets[row["cust"]].append(row["item"])
    with open(out, "w") as f:
        for k in range(0, len(order) - batch + 1, batch):
            customers = [{"id": int(c), "items": baskets[c]} for c in order[k:k + batch]]
            f.write(json.dumps({"customers": customers, "top": 3}, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
