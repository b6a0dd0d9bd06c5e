#!/usr/bin/env bash
# settings_get and download answer times of the real program with no
# pick_folder call waiting and with a hundred waiting on the one dialog.
#   bench/pick_wait.sh [build dir]   (default: build/, built by scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$root/tests/e2e/harness.py" --velaro "$build/e2e-build/velaro" --out "$out" \
  pick_many | grep -E '^MEASURE|FAIL' || true
