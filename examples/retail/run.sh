#!/usr/bin/env bash
# Runs the three retail programs with zyn on the data sets of this folder and shows each
# log and the first rows of its output. Usage: examples/retail/run.sh [path/to/zyn]
# (default: the zyn of build/bin). Outputs are written to a temporary folder.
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
show() {
  local program="$1" member="$2"
  echo "== $program"
  "$zyn" --lib "WORK=$out" "$here/$program" 2>&1 || true
  if [ -f "$out/$member.csv" ]; then
    echo "-- $member.csv: $(($(wc -l < "$out/$member.csv") - 1)) rows; the first ten:"
    head -11 "$out/$member.csv"
  fi
  echo
}
show basket.zyn recs
show category.zyn catrecs
show sequence.zyn nextbuy
