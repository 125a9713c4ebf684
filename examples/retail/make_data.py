#!/usr/bin/env python3
"""Makes the retail example's data sets: a small outdoor-and-grocery shop, a few hundred
customers with dated shopping trips, a product hierarchy, and association and sequence
rules mined from the trips themselves. Deterministic (fixed seed); the generated CSV files
are committed, so running the example needs only zyn. Run from this folder:
    python3 make_data.py
"""
import csv
import datetime
import itertools
import json
import random
from collections import Counter, defaultdict

random.seed(7)

# department -> category -> products
SHOP = {
    "Outdoor": {
        "Camping": ["Tent", "Sleeping Bag", "Camp Stove", "Lantern"],
        "Hiking": ["Hiking Boots", "Backpack", "Trekking Poles", "Water Bottle"],
    },
    "Grocery": {
        "Bakery": ["Bread", "Croissant", "Bagels"],
        "Dairy": ["Milk", "Butter", "Cheese", "Yogurt"],
        "Pantry": ["Jam", "Coffee", "Tea", "Honey"],
    },
    "Home": {
        "Kitchen": ["Kettle", "Mug", "Coffee Grinder"],
        "Garden": ["Seeds", "Watering Can", "Gloves"],
    },
}
CATEGORY = {p: c for d in SHOP.values() for c, ps in d.items() for p in ps}
DEPARTMENT = {c: d for d, cs in SHOP.items() for c in cs}
PRODUCTS = sorted(CATEGORY)
GROCERIES = sorted(p for c in SHOP["Grocery"].values() for p in c)

# Things people buy together in one trip, with a weight.
TOGETHER = [
    (["Bread", "Butter"], 8), (["Bread", "Butter", "Jam"], 5), (["Croissant", "Coffee"], 5),
    (["Milk", "Coffee"], 4), (["Tea", "Honey"], 4), (["Bagels", "Cheese"], 3),
    (["Tent", "Sleeping Bag"], 1), (["Camp Stove", "Lantern"], 1), (["Hiking Boots", "Backpack"], 1),
    (["Kettle", "Mug"], 1), (["Seeds", "Watering Can"], 1), (["Yogurt", "Honey"], 2),
]
# Things people buy one after the other, on later trips.
LATER = [
    ("Tent", "Sleeping Bag"), ("Hiking Boots", "Trekking Poles"), ("Backpack", "Water Bottle"),
    ("Coffee Grinder", "Coffee"), ("Kettle", "Tea"), ("Seeds", "Gloves"), ("Camp Stove", "Lantern"),
]

START = datetime.date(2024, 3, 1)


def trip_items():
    items = set()
    if random.random() < 0.7:
        group, _ = random.choices(TOGETHER, weights=[w for _, w in TOGETHER])[0]
        items.update(g for g in group if random.random() < 0.9)
    for _ in range(random.choice([0, 0, 1, 1, 2])):
        items.add(random.choice(GROCERIES if random.random() < 0.85 else PRODUCTS))
    return items or {random.choice(GROCERIES)}


def make_customers(n=300):
    rows = []
    for c in range(1, n + 1):
        cust = f"C{c:04d}"
        day = random.randint(0, 60)
        plan = random.choice(LATER) if random.random() < 0.5 else None
        for t in range(random.randint(1, 6)):
            items = trip_items()
            if plan and t == 0:
                items.add(plan[0])
            if plan and t >= 1 and random.random() < 0.8:
                items.add(plan[1])
                plan = None
            date = START + datetime.timedelta(days=day)
            for it in sorted(items):
                rows.append((cust, date.isoformat(), it))
            day += random.randint(3, 40)
    return rows


def write_csv(name, header, rows, schema):
    with open(f"{name}.csv", "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)
    fields = []
    for h, (kind, width) in zip(header, schema):
        field = {"name": h, "type": kind}
        if width:
            field["constraints"] = {"maxLength": width}
        fields.append(field)
    with open(f"{name}.schema.json", "w") as f:
        json.dump({"fields": fields}, f, indent=1)
        f.write("\n")


def ancestors(item):
    out = []
    if item in CATEGORY:
        out.append(CATEGORY[item])
        out.append(DEPARTMENT[CATEGORY[item]])
    return out


def mine_association(rows, with_categories):
    baskets = defaultdict(set)     # one basket per shopping trip
    for cust, day, item in rows:
        baskets[(cust, day)].add(item)
        if with_categories:
            baskets[(cust, day)].update(ancestors(item)[:1])
    n = len(baskets)
    count = Counter()
    for b in baskets.values():
        for k in (1, 2, 3):
            for s in itertools.combinations(sorted(b), k):
                count[s] += 1
    rules = []
    for s, c in count.items():
        if len(s) < 2 or c < 15:
            continue
        for rhs in s:
            lhs = tuple(x for x in s if x != rhs)
            if with_categories and not any(x in DEPARTMENT for x in s):
                continue
            if with_categories and any(x in CATEGORY and CATEGORY[x] in s for x in s):
                continue   # a product with its own category says nothing
            conf = c / count[lhs]
            lift = conf / (count[(rhs,)] / n)
            if conf >= 0.3 and lift > 1.2:
                rules.append((lhs, rhs, c, conf, lift, c / n))
    rules.sort(key=lambda r: (-r[4], -r[2], r[0], r[1]))
    return rules[:30]


def mine_sequences(rows):
    history = defaultdict(list)
    for cust, date, item in rows:
        history[cust].append((date, item))
    first = defaultdict(dict)    # cust -> item -> first date
    last = defaultdict(dict)     # cust -> item -> last date
    for cust, evs in history.items():
        for date, item in evs:
            first[cust].setdefault(item, date)
            last[cust][item] = date
    n = len(history)
    pair = Counter()
    single = Counter()
    for cust in history:
        for a in first[cust]:
            single[a] += 1
            for b in last[cust]:
                if a != b and first[cust][a] < last[cust][b]:
                    pair[(a, b)] += 1
    rules = []
    for (a, b), c in pair.items():
        conf = c / single[a]
        lift = conf / (single[b] / n)
        if c >= 8 and conf >= 0.2 and lift > 1.5:
            rules.append(((a,), (b,), c, conf, c / n, lift))
    rules.sort(key=lambda r: (-r[5], -r[2], r[0], r[1]))
    return rules[:25]


def main():
    rows = make_customers()
    write_csv("trans", ["cust", "day", "product"], rows,
              [("string", 5), ("date", None), ("string", 14)])

    write_csv("prodcat", ["product", "category"], [(p, CATEGORY[p]) for p in PRODUCTS],
              [("string", 14), ("string", 14)])
    cats = sorted(DEPARTMENT)
    write_csv("catdept", ["category", "dept"], [(c, DEPARTMENT[c]) for c in cats],
              [("string", 14), ("string", 14)])
    write_csv("dim", ["child", "parent"],
              [(p, CATEGORY[p]) for p in PRODUCTS] + [(c, DEPARTMENT[c]) for c in cats],
              [("string", 14), ("string", 14)])

    def assoc_rows(rules):
        out = []
        for i, (lhs, rhs, c, conf, lift, sup) in enumerate(rules, 1):
            items = list(lhs) + [rhs] + [""] * (3 - len(lhs) - 1)
            out.append([i, len(lhs), 1, c, round(conf * 100, 2), round(lift, 3), round(sup * 100, 2)] + items)
        return out

    header = ["RULEID", "LHS", "RHS", "COUNT", "CONF", "LIFT", "SUPPORT", "ITEM1", "ITEM2", "ITEM3"]
    schema = [("integer", None)] * 4 + [("number", None)] * 3 + [("string", 14)] * 3
    write_csv("assoc", header, assoc_rows(mine_association(rows, False)), schema)
    write_csv("catrules", header, assoc_rows(mine_association(rows, True)), schema)

    seq = []
    for i, (a, b, c, conf, sup, _) in enumerate(mine_sequences(rows), 1):
        seq.append([i, 2, c, round(conf * 100, 2), round(sup * 100, 2), " & ".join(a), " & ".join(b)])
    write_csv("seqrules", ["RULEID", "NITEMS", "COUNT", "CONF", "SUPPORT", "ISET1", "ISET2"], seq,
              [("integer", None)] * 3 + [("number", None)] * 2 + [("string", 40)] * 2)


if __name__ == "__main__":
    main()
