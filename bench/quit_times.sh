#!/usr/bin/env bash
# Quit times of the real program: from the close request (or signal) to the
# exit, after a burst of downloads, with a dialog up and by each signal. Runs
# the end-to-end quitting cases and prints their figures.
#   bench/quit_times.sh [build dir]   (default: build/, built by scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$root/tests/e2e/harness.py" --velaro "$build/e2e-build/velaro" --out "$out" \
  quit_race quit_race_calls close_printing close_picking signals | grep -E '^INFO|FAIL' || true
