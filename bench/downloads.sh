#!/usr/bin/env bash
# Download benchmarks against nginx on 127.0.0.1 (private config, started here):
#  1. one 1 GiB file: velaro's transfer against `curl -o`, alternating, RUNS each;
#     throughput ratio and velaro's peak memory growth;
#  2. 200 files of 20 MiB at once (half one address and name): all done, 200
#     distinct byte-identical files, thread count, dl_status percentiles;
#  3. the same two over HTTPS, with a test CA made here. Velaro's client
#     trusts the system's CAs only, so its runs see the test CA bound over the
#     system bundle in a mount namespace of their own, as the end-to-end tests do;
#  4. one 1 GiB JSON answer of the site, with a Content-Length (nginx) and
#     chunked (a small Python server): saved whole, and velaro's peak memory.
#   bench/downloads.sh BUILD_DIR [RUNS] [PARTS]   PARTS: any of "file many https json"
set -euo pipefail
build=${1:?build dir}
runs=${2:-3}
parts=${3:-file many https json}
want() { [[ " $parts " == *" $1 "* ]]; }
bench=$build/bench/download_bench
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is missing (scripts/deps installs nginx-light)"; exit 1; }
work=$(mktemp -d /var/tmp/velaro-dl-bench.XXXXXX)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) $(cat "$work/chunked.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/logs"
chmod 755 "$work" "$work/www"  # nginx workers run unprivileged
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
tls_port=$(free_port)

# A CA of this run and a certificate for 127.0.0.1 signed by it.
ssl() { openssl "$@" 2>/dev/null; }
ssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velaro Bench CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$work/ca.key" -out "$work/ca.pem"
ssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$work/site.key" -out "$work/site.csr"
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' \
  > "$work/site.ext"
ssl x509 -req -in "$work/site.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/site.ext" -out "$work/site.pem"
chmod 644 "$work/site.key"

cat > "$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  types { application/octet-stream bin; application/json json; }
  server { listen 127.0.0.1:$port; root $work/www; }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/site.pem;
    ssl_certificate_key $work/site.key;
    root $work/www;
  }
}
CONF
echo "making files..." >&2
if want file || want https; then head -c 1073741824 /dev/urandom > "$work/www/big.bin"; fi
if want many || want https; then
  for i in $(seq 0 99); do head -c 20971520 /dev/urandom > "$work/www/f$i.bin"; done
  head -c 20971520 /dev/urandom > "$work/www/same.bin"
fi
if want json; then
  # 1 GiB of JSON text: one object holding one long string.
  { printf '{"rows":"'; head -c 805306368 /dev/urandom | base64 -w0 | head -c $((1073741824 - 11)); printf '"}'; } \
    > "$work/www/big.json"
fi
: > "$work/www/ready"
"$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log"
for _ in $(seq 50); do curl -fsS -o /dev/null "http://127.0.0.1:$port/ready" 2>/dev/null && break; sleep 0.1; done
http=http://127.0.0.1:$port
https=https://127.0.0.1:$tls_port

# The bench with the test CA in place of the system bundle.
user=()
[ "$(id -u)" -eq 0 ] || user=(--user --map-root-user)
trusting() {
  unshare "${user[@]}" --mount sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' \
    "$work/ca.pem" "$@"
}

# single BASE [PREFIX...]: one 1 GiB download, velaro then curl, $runs times.
single() {
  local url=$1/big.bin
  shift
  echo "== one 1 GiB download from $url, velaro then curl, $runs times" >&2
  for r in $(seq "$runs"); do
    rm -rf "$work/v" "$work/c"; mkdir -p "$work/c"
    sync; v=$("$@" "$bench" single "$url" "$work/v")
    cmp -s "$work/v/big.bin" "$work/www/big.bin" && same=yes || same=NO
    rm -rf "$work/v"; sync
    c=$(curl -s --cacert "$work/ca.pem" -o "$work/c/big.bin" -w '%{time_total}' "$url")
    rm -rf "$work/c"
    python3 - "$v" "$c" "$same" "$r" <<'PY'
import json, sys
v = json.loads(sys.argv[1]); c = float(sys.argv[2])
print("run %s: velaro %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s), ratio %.3f, identical %s, "
      "memory growth %.1f MiB (rss %d KiB before, peak %d KiB), threads %d -> %d"
      % (sys.argv[4], v["seconds"], v["mib_per_s"], c, 1024 / c, c / v["seconds"], sys.argv[3],
         v["growth_kb"] / 1024, v["rss_before_kb"], v["hwm_kb"], v["threads_before"], v["threads_max"]))
PY
  done
}

# many BASE [PREFIX...]: 200 downloads of 20 MiB at once.
many() {
  local base=$1
  shift
  echo "== 200 downloads of 20 MiB at once from $base" >&2
  rm -rf "$work/m"
  m=$("$@" "$bench" many "$base" "$work/m" 200) || true
  python3 - "$m" "$work" <<'PY'
import hashlib, json, os, sys
m = json.loads(sys.argv[1]); www = os.path.join(sys.argv[2], "www")
def h(p):
    d = hashlib.sha256()
    with open(p, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            d.update(b)
    return d.hexdigest()
want = {h(os.path.join(www, "same.bin")): "same"}
for i in range(100):
    want[h(os.path.join(www, "f%d.bin" % i))] = "f%d" % i
files = m["files"]
same = [p for p in files if os.path.basename(p).startswith("same")]
ok = sum(1 for p in files if os.path.exists(p) and h(p) in want)
print("done %d/%d in %.2f s (%.0f MiB/s), distinct paths %d, byte-identical %d, same.bin copies %d, "
      "threads %d -> max %d, dl_status %d calls p50 %.0f us p99 %.0f us max %.0f us"
      % (m["done"], m["downloads"], m["seconds"], m["mib_per_s"], len(set(files)), ok, len(same),
         m["threads_before"], m["threads_max"], m["status_calls"], m["status_p50_us"], m["status_p99_us"],
         m["status_max_us"]))
PY
  rm -rf "$work/m"
}

# json_answers: one 1 GiB JSON answer, with a length and chunked.
json_answers() {
  # The same file without a length: chunks of 1 MiB, as an application server streams.
  python3 - "$work/www/big.json" "$work/chunked.port" <<'PY' &
import http.server, sys
path, port_file = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        with open(path, "rb") as f:
            for b in iter(lambda: f.read(1 << 20), b""):
                self.wfile.write(b"%x\r\n" % len(b) + b + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(port_file + ".tmp", "w").write(str(s.server_address[1]))
import os; os.rename(port_file + ".tmp", port_file)
s.serve_forever()
PY
  echo $! > "$work/chunked.pid"
  for _ in $(seq 100); do [ -s "$work/chunked.port" ] && break; sleep 0.1; done
  for kind in length chunked; do
    if [ "$kind" = length ]; then jurl=http://127.0.0.1:$port/big.json; else jurl=http://127.0.0.1:$(cat "$work/chunked.port")/big.json; fi
    echo "== one 1 GiB JSON answer of the site, $kind" >&2
    rm -rf "$work/j"; sync
    j=$("$bench" json "$jurl" "$work/j") || true
    cmp -s "$work/j/du-lieu.json" "$work/www/big.json" && same=yes || same=NO
    rm -rf "$work/j"
    python3 - "$j" "$same" "$kind" <<'PY'
import json, sys
v = json.loads(sys.argv[1])
print("json %s: done %d/1, %d bytes in %.3f s (%.0f MiB/s), saved whole %s, "
      "memory growth %.1f MiB (rss %d KiB before, peak %d KiB)"
      % (sys.argv[3], v["done"], v["bytes"], v["seconds"], v["mib_per_s"], sys.argv[2],
         v["growth_kb"] / 1024, v["rss_before_kb"], v["hwm_kb"]))
PY
  done
}

if want file; then single "$http"; fi
if want many; then many "$http"; fi
if want https; then
  single "$https" trusting
  many "$https" trusting
fi
if want json; then json_answers; fi
