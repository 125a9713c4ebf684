#!/bin/sh
# Times two whole commands in turn (A B A B ...) and prints, for each, the median wall
# seconds and peak memory (the largest process's maximum RSS, /usr/bin/time's %M), and the
# median of the ratios A/B taken pair by pair, so that a drift of the machine's speed
# during the call moves both sides of a pair alike.
#
#   bench/pair.sh N 'COMMAND_A' 'COMMAND_B'
#
# Each command is one string run by sh (its start, about a millisecond, is in both sides);
# its output is thrown away. One run of each is made first and not counted.
set -eu
if [ $# -ne 3 ]; then
    echo "usage: $0 RUNS 'COMMAND_A' 'COMMAND_B'" >&2
    exit 2
fi
runs=$1 a=$2 b=$3
case $runs in '' | *[!0-9]*) echo "$0: RUNS must be a whole number" >&2; exit 2 ;; esac
log=$(mktemp)
mem=$(mktemp)
trap 'rm -f "$log" "$mem"' EXIT
one() {
    t0=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$mem" sh -c "$2" >/dev/null 2>&1 ||
        { echo "$0: command $1 failed: $2" >&2; exit 1; }
    t1=$(date +%s%N)
    echo "$1 $(((t1 - t0) / 1000)) $(cat "$mem")" >>"$log"
}
one W "$a"; one W "$b"
i=0
while [ "$i" -lt "$runs" ]; do
    one A "$a"; one B "$b"
    i=$((i + 1))
done
awk '
function median(v, n,    i, j, t) {
    for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
$1 == "A" { na++; aw[na] = $2 / 1e6; am[na] = $3 }
$1 == "B" { nb++; bw[nb] = $2 / 1e6; bm[nb] = $3; r[nb] = (bw[nb] > 0 ? aw[nb] / bw[nb] : 0) }
END {
    for (i = 1; i <= na; i++) { aw2[i] = aw[i]; am2[i] = am[i] }
    for (i = 1; i <= nb; i++) { bw2[i] = bw[i]; bm2[i] = bm[i] }
    printf "A: wall %.3f s, peak %.1f MiB (median of %d)\n", median(aw2, na), median(am2, na) / 1024, na
    printf "B: wall %.3f s, peak %.1f MiB (median of %d)\n", median(bw2, nb), median(bm2, nb) / 1024, nb
    printf "A/B: %.2fx (median of the pairs)\n", median(r, nb)
}' "$log"
