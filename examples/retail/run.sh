#!/usr/bin/env bash
# Runs the four retail programs with zyn on the data sets of this folder and shows each
# log and the first rows of its output. Usage: examples/retail/run.sh [path/to/zyn]
# (default: the zyn of build/bin). Outputs are written to a temporary folder. Each log's
# summary line and row count are compared with the table of README.md; the script ends
# with status 1 when one differs (or a program fails), so the README cannot drift.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zyn="${1:-$here/../../build/bin/zyn}"
if [ ! -x "$zyn" ]; then
  echo "zyn not found at $zyn: build first (cmake -S . -B build && cmake --build build -j2)" >&2
  exit 2
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cp "$here"/*.csv "$here"/*.schema.json "$out"/
differ=0
# The README's row for a program: | `basket.zyn` | `NOTE: ...` | `recs`: 1998 |
readme_row() { grep -F "| \`$1\` |" "$here/README.md" || true; }
show() {
  local program="$1" member="$2" log rows=0
  echo "== $program"
  log="$("$zyn" --lib "WORK=$out" "$here/$program" 2>&1)" || true
  echo "$log"
  if [ -f "$out/$member.csv" ]; then
    rows=$(($(wc -l < "$out/$member.csv") - 1))
    echo "-- $member.csv: $rows rows; the first ten:"
    head -11 "$out/$member.csv"
  fi
  echo
  local summary want
  summary="$(grep '^NOTE: Customers read:' <<< "$log" || true)"
  want="| \`$program\` | \`$summary\` | \`$member\`: $rows |"
  if [ "$(readme_row "$program")" != "$want" ]; then
    echo "README.md does not state what $program printed; its row should read:" >&2
    echo "$want" >&2
    differ=1
  fi
}
show basket.zyn recs
show category.zyn catrecs
show sequence.zyn nextbuy
show top3.zyn top3
exit $differ
