#!/usr/bin/env bash
# Builds a libFuzzer target with clang (address and undefined-behaviour sanitizers) and runs
# it for a time limit.
#   url       the URL parser, seeded with the web-platform-tests inputs (the default)
#   dl_names  download naming: sub-folder, file name, Content-Disposition and address
# Usage: fuzz/build.sh [target] [seconds] [extra libFuzzer flags...]   (0 seconds: build only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=url
case "${1:-}" in url | dl_names) target=$1; shift ;; esac
seconds=${1:-60}
shift || true
out=${VELARO_FUZZ_DIR:-$root/build-fuzz}
corpus=$out/corpus-$target
[ "$target" = url ] && corpus=$out/corpus
mkdir -p "$corpus"

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -I"$root/src" $(pkg-config --cflags libidn2))
util=("$root/src/util/"url{,_host,_ip,_parser,_percent}.cpp "$root/src/util/text.cpp")

if [ "$target" = url ]; then
  clang++ "${flags[@]}" "$root/fuzz/fuzz_url.cpp" "${util[@]}" $(pkg-config --libs libidn2) -o "$out/fuzz_url"
  # Seed: each test input once, behind a first byte that picks "no base".
  data=${VELARO_TESTDATA_DIR:-$root/tests/data}/url/urltestdata.json
  if [ -f "$data" ] && [ -z "$(ls -A "$corpus")" ]; then
    node -e '
      const fs = require("fs");
      const [file, dir] = process.argv.slice(1);
      JSON.parse(fs.readFileSync(file, "utf8")).filter((t) => typeof t === "object").forEach((t, i) => {
        fs.writeFileSync(`${dir}/wpt-${i}`, Buffer.concat([Buffer.from([5]), Buffer.from(t.input, "utf8")]));
      });' "$data" "$corpus"
  fi
else
  clang++ "${flags[@]}" "$root/fuzz/fuzz_dl_names.cpp" "$root/src/dl/file_naming.cpp" \
    "$root/src/dl/content_disposition.cpp" "${util[@]}" $(pkg-config --libs libidn2) -o "$out/fuzz_dl_names"
  # Seed: sub-folder, name, Content-Disposition and address, NUL between them.
  if [ -z "$(ls -A "$corpus")" ]; then
    seed() { printf "$2" >"$corpus/$1"; }
    seed plain 'Khách A/2024/ảnh\0Báo cáo.pdf\0attachment; filename=a.pdf\0/files/x.pdf'
    seed climb '../../Windows\0..\0attachment; filename*=UTF-8'"''"'..%%2F..%%2Fetc\0../../a.php'
    seed marks 'a\\b\\c\\d\\e\0Ba\xcc\x81o\xcc\x9b\xcc\xa3 con.txt\0filename="r\\"q.pdf"; filename=x;y\0%%E1%%BA%%A3nh'
    seed device 'C:/x/CON/..\0COM1 .pdf\0filename*=%%41.pdf\0https://velaro.vn/a/b/'
  fi
fi

[ "$seconds" = 0 ] && exit 0
cd "$out"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "./fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$@" "$corpus"
