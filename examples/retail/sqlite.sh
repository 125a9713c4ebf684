#!/usr/bin/env bash
# The retail example as an SQLite database: loads trans and assoc into retail.db with
# declared column types, ranks the recommendations of every trip with shop_db.zyn (OUT=
# recs is a table of the same database), and adds the rules' left sides with the one
# query of recommend.sql. Checks
# that README.md shows that query and what it printed.
# Usage: examples/retail/sqlite.sh [path/to/zyn]   (default: build/bin/zyn)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zyn="${1:-$here/../../build/bin/zyn}"
command -v sqlite3 > /dev/null || { echo "sqlite3 is not installed (Debian package sqlite3)" >&2; exit 2; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
db="$out/retail.db"
(cd "$here" && sqlite3 "$db" <<'SQL'
CREATE TABLE trans (cust VARCHAR(5), day DATE, product VARCHAR(14));
CREATE TABLE assoc (RULEID INTEGER, LHS INTEGER, RHS INTEGER, COUNT INTEGER, CONF REAL,
                    LIFT REAL, SUPPORT REAL, ITEM1 VARCHAR(14), ITEM2 VARCHAR(14), ITEM3 VARCHAR(14));
.import --csv --skip 1 trans.csv trans
.import --csv --skip 1 assoc.csv assoc
SQL
)
"$zyn" --lib "SHOP=$db" "$here/shop_db.zyn" 2>&1
result="$(sqlite3 -header -column "$db" < "$here/recommend.sql" | sed 's/ *$//')"
echo "$result"
# README.md shows the query and its result, each line in a block indented by four blanks
readme="$(sed -n 's/^    //p' "$here/README.md")"
while IFS= read -r line; do
  if ! grep -qxF -- "$line" <<< "$readme"; then
    echo "README.md does not show recommend.sql and what it printed; missing the line:" >&2
    echo "$line" >&2
    exit 1
  fi
done < <(cat "$here/recommend.sql"; echo "$result")
