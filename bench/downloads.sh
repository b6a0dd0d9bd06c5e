#!/usr/bin/env bash
# Download benchmarks against nginx on 127.0.0.1 (private config, started here):
#  1. one 1 GiB file: velaro's transfer against `curl -o`, alternating, RUNS each;
#     throughput ratio and velaro's peak memory growth;
#  2. 200 files of 20 MiB at once (half one address and name): all done, 200
#     distinct byte-identical files, thread count, dl_status percentiles;
#  3. and 4. the same two over HTTPS, with a test CA made here. Velaro's client
#     trusts the system's CAs only, so its runs see the test CA bound over the
#     system bundle in a mount namespace of their own, as the end-to-end tests do.
#   bench/downloads.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?build dir}
runs=${2:-3}
bench=$build/bench/download_bench
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is missing (scripts/deps installs nginx-light)"; exit 1; }
work=$(mktemp -d /var/tmp/velaro-dl-bench.XXXXXX)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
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
  types { application/octet-stream bin; }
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
head -c 1073741824 /dev/urandom > "$work/www/big.bin"
for i in $(seq 0 99); do head -c 20971520 /dev/urandom > "$work/www/f$i.bin"; done
head -c 20971520 /dev/urandom > "$work/www/same.bin"
"$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log"
for _ in $(seq 50); do curl -fsS -o /dev/null "http://127.0.0.1:$port/f0.bin" 2>/dev/null && break; sleep 0.1; done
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

single "$http"
many "$http"
single "$https" trusting
many "$https" trusting
