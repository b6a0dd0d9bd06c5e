#!/usr/bin/env bash
# Builds the URL parser's libFuzzer target with clang (address and undefined-behaviour
# sanitizers) and runs it for a time limit, seeded with the web-platform-tests inputs.
# Usage: fuzz/build.sh [seconds] [extra libFuzzer flags...]   (0 seconds: build only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
out=${VELARO_FUZZ_DIR:-$root/build-fuzz}
data=${VELARO_TESTDATA_DIR:-$root/../shared/testdata}/url/urltestdata.json
mkdir -p "$out/corpus"

clang++ -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" $(pkg-config --cflags libidn2) \
  "$root/fuzz/fuzz_url.cpp" "$root/src/util/url.cpp" "$root/src/util/text.cpp" \
  $(pkg-config --libs libidn2) -o "$out/fuzz_url"

# Seed: each test input once, behind a first byte that picks "no base".
if [ -f "$data" ] && [ -z "$(ls -A "$out/corpus")" ]; then
  node -e '
    const fs = require("fs");
    const [file, dir] = process.argv.slice(1);
    JSON.parse(fs.readFileSync(file, "utf8")).filter((t) => typeof t === "object").forEach((t, i) => {
      fs.writeFileSync(`${dir}/wpt-${i}`, Buffer.concat([Buffer.from([5]), Buffer.from(t.input, "utf8")]));
    });' "$data" "$out/corpus"
fi

[ "$seconds" = 0 ] && exit 0
cd "$out"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./fuzz_url -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$@" corpus
