#!/usr/bin/env bash
# Drives `zyn serve` with wrk: single baskets of t10i4d100k against its 72,214 rules, at 1,
# 8 and 64 connections, and batches of 1,000 customers; then the command line on the same
# baskets for the side-by-side figure. wrk is a Debian package (apt-get install wrk).
#
# usage: bench/serve/run.sh [ZYN] [DATA_FOLDER] [SECONDS]
# (default: build/bin/zyn, /work/shared/data/quest, 10). THREADS: the server's --threads
# (default 8); BACKEND: its --backend (default its own); WRK_THREADS: wrk's threads at
# most (default 2: wrk shares the machine with the server, and more of its threads take
# cores the server's connections need).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
zyn="$(realpath "${1:-$here/../../build/bin/zyn}")"
data="${2:-/work/shared/data/quest}"
seconds="${3:-10}"
threads="${THREADS:-8}"
wrk_threads="${WRK_THREADS:-2}"
backend=()
[ -n "${BACKEND:-}" ] && backend=(--backend "$BACKEND")
work="$(mktemp -d)"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cp "$data/rules_t10_s01.csv" "$data/rules_t10_s01.schema.json" "$data/t10i4d100k.csv" "$data/t10i4d100k.schema.json" "$work/"
/usr/bin/python3 "$here/make_bodies.py" "$work/t10i4d100k.csv" "$work/single.jsonl" 1
/usr/bin/python3 "$here/make_bodies.py" "$work/t10i4d100k.csv" "$work/batch.jsonl" 1000

port=$((20000 + RANDOM % 20000))
(cd "$work" && exec "$zyn" serve --rules rules_t10_s01.csv --threads "$threads" --listen "127.0.0.1:$port" \
   --max-customers 1000 "${backend[@]}" 2> "$work/serve.log") &
server=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" > /dev/null && break; sleep 0.1; done

run() {   # connections bodies
  local c="$1" bodies="$2" wt=$(( $1 < wrk_threads ? $1 : wrk_threads ))
  local out
  out="$(BODIES="$bodies" wrk -t"$wt" -c"$c" -d"${seconds}s" -s "$here/baskets.lua" "http://127.0.0.1:$port" 2>&1)"
  local rps
  rps="$(echo "$out" | awk '/Requests\/sec/ {print $2}')"
  echo "$out" | grep -E "^p50" | sed "s/^/connections $c: $rps requests\/s, /"
}
grep -F "listening on" "$work/serve.log"
echo "== single baskets, server threads $threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for c in 1 8 64; do run "$c" "$work/single.jsonl"; done
echo "== batches of 1,000 customers"
run 8 "$work/batch.jsonl"

echo "== the command line, THREADS=$threads (NO_RHS, the same baskets)"
cat > "$work/cli.zyn" <<'ZYN'
proc cartrec data='t10i4d100k.csv' out=o no_rhs; customer cust; target item; rules data='rules_t10_s01.csv'; run;
ZYN
start=$(date +%s.%N)
(cd "$work" && "$zyn" --set THREADS="$threads" cli.zyn 2> /dev/null)
end=$(date +%s.%N)
/usr/bin/python3 -c "import sys; s = float(sys.argv[2]) - float(sys.argv[1]); print(f'100000 baskets in {s:.2f} s: {100000 / s:,.0f} baskets/s')" "$start" "$end"
