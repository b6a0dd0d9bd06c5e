#!/usr/bin/env bash
# Sets our URL parser beside Node.js's built-in URL on the same inputs, in one run:
# alternates the two programs (A B A B ...) and prints the median addresses per second of
# each and their ratio, for every input and for the valid inputs alone.
# Usage: bench/url_compare.sh [build dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VELARO_BUILD_DIR:-$root/build}}
rounds=${2:-5}
data=${VELARO_TESTDATA_DIR:-$root/tests/data}/url/urltestdata.json
bench=$build/bench/bench_url
[ -x "$bench" ] || { echo "no $bench: build the tree first" >&2; exit 1; }
[ -f "$data" ] || { echo "no $data" >&2; exit 1; }

ours() {  # $1: All or Valid
  "$bench" --benchmark_filter="^BM_UrlParse$1/" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; print(round(json.load(sys.stdin)["benchmarks"][0]["items_per_second"]))'
}
node_peer() {  # $1: all or valid
  node "$root/bench/url_node.js" "$data" "$1" 2
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for set in all valid; do
  a=(); b=()
  for ((i = 0; i < rounds; i++)); do
    a+=("$(ours "${set^}")")
    b+=("$(node_peer "$set")")
  done
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  printf '%-6s velaro %12.0f addr/s   node %12.0f addr/s   ratio %.2f   (median of %d, A B alternating)\n' \
    "$set" "$ma" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print a / b }')" "$rounds"
done
