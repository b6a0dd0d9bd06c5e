#!/usr/bin/python3
"""Runs the real velaro binary against a local HTTPS site.

Each case gets a private network, mount and pid namespace (unshare): loopback
plus a veth end with a documentation address (GLib resolves with
AI_ADDRCONFIG, which ignores loopback), its own /etc/hosts, a test CA bound
over the system bundle, its own Xvfb, HOME and session bus. The site's pages
call the bridge and POST what they saw to /report; the harness also records
every request and, where no server listens, the TCP SYNs on loopback.

  harness.py --velaro BIN [--probe BIN] [--installed BIN] --out DIR CASE...

  harness.py --check     says in one line why the cases cannot run here, if so

As root the namespaces are made directly; any other user gets them inside a
user namespace of its own (unshare --user --map-root-user), where the system
allows one.

Exit status: 0 all cases passed, 1 a case failed, 77 cannot run here (1 with
CI=true, where a skip is a failure).
"""

import argparse
import base64
import ctypes
import json
import os
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SITE_DIR = os.path.join(HERE, "site")
SITE_HOST = "velaro.test"
HOSTS = [SITE_HOST, "www." + SITE_HOST, "other.test"]
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 VelaroDesktop/2.0.0 TarvikApp/2.0.0")
SCREEN = (1400, 900)


# ---- certificates (outside the namespace, once per run) -----------------------------

def make_certs(tmp):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=tmp)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Velaro Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-keyout", "ca.key", "-out", "ca.pem")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + SITE_HOST,
        "-keyout", "site.key", "-out", "site.csr")
    with open(os.path.join(tmp, "site.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=" + ",".join("DNS:" + h for h in HOSTS) + "\n")
    run("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "site.ext", "-out", "site.pem")
    with open(os.path.join(tmp, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost " + " ".join(HOSTS) + "\n::1 localhost\n")


# ---- the test site --------------------------------------------------------------------

class Log:
    """What the site and the sniffer saw, with monotonic times."""

    def __init__(self):
        self.cond = threading.Condition()
        self.requests = []   # dicts: t, method, host, path, ua
        self.reports = []    # dicts: t, host, data
        self.syns = []       # times of SYNs to port 443
        self.closed = []     # (t, path): client gave up on a request left unanswered
        self.served = []     # (t, path): a delayed answer went out
        self.gone = lambda: False  # the program has exited: stop waiting

    def add(self, kind, item):
        with self.cond:
            getattr(self, kind).append(item)
            self.cond.notify_all()

    def wait_for(self, pred, deadline):
        """Waits until pred() is truthy or the monotonic deadline passes; returns pred()."""
        with self.cond:
            while True:
                value = pred()
                left = deadline - time.monotonic()
                if value or left <= 0 or self.gone():
                    return value
                self.cond.wait(min(left, 0.2))

    def version_requests(self):
        return [r for r in self.requests if r["path"] == "/desktop/version.json"]

    def report(self, page):
        for r in self.reports:
            if r["data"].get("page") == page:
                return r
        return None


TINY_PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
# Answers made by code rather than files: path -> function(handler); cases add theirs.
ROUTES = {}

CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".json": "application/json", ".svg": "image/svg+xml"}


def make_handler(log, config, stop):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self):
            log.add("requests", {"t": time.monotonic(), "method": self.command,
                                 "host": (self.headers.get("Host") or "").split(":")[0],
                                 "path": self.path, "ua": self.headers.get("User-Agent"),
                                 "cookie": self.headers.get("Cookie"), "scheme": config["scheme"]})

        def send(self, status, body=b"", ctype="text/plain; charset=utf-8", isolated=False, cache="no-store"):
            self.send_response(status)
            if isolated:
                # Cross-origin isolation buys the page a finer performance.now().
                self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", cache)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            self.wfile.write(body)

        def hold(self, path):
            """Keeps the connection open without a response head; notes when the
            client gives up."""
            self.close_connection = True
            self.connection.settimeout(0.5)
            while not stop.is_set():
                try:
                    if self.connection.recv(1) == b"":
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
            log.add("closed", (time.monotonic(), path))

        def do_GET(self):
            self.record()
            path = self.path.split("?")[0]
            if path.startswith("/late/"):
                # /late/<ms>/<name>: a small image, sent <ms> milliseconds late.
                time.sleep(int(path.split("/")[2]) / 1000)
                self.send(200, TINY_PNG, "image/png")
                log.add("served", (time.monotonic(), path))
                return
            if path.startswith("/stall/"):
                self.hold(path)  # an image that never arrives
                return
            if path in ROUTES:
                ROUTES[path](self)
                return
            if path == "/desktop/version.json":
                mode = config["version"]
                if mode == "hang":
                    self.hold(path)
                    return
                status = int(mode)
                self.send(status, b'{"version":"2.0.0"}' if status < 500 else b"busy", "application/json")
                return
            if path == "/desktop/" and config.get("page"):
                with open(config["page"], "rb") as f:
                    self.send(200, f.read(), CONTENT_TYPES[".html"], isolated=True)
                return
            if path == "/desktop/":
                path = config.get("desktop") or "/desktop/index.html"
            file = os.path.normpath(os.path.join(SITE_DIR, path.lstrip("/")))
            if not file.startswith(SITE_DIR + os.sep) or not os.path.isfile(file):
                self.send(404, b"not found")
                return
            with open(file, "rb") as f:
                body = f.read()
            # The channel's pages may go to the page cache (no-store keeps a page out).
            cache = "no-cache" if path.startswith("/chan/") else "no-store"
            self.send(200, body, CONTENT_TYPES.get(os.path.splitext(file)[1], "application/octet-stream"),
                      cache=cache)

        def do_POST(self):
            self.record()
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            if self.path.split("?")[0] == "/report":
                try:
                    data = json.loads(body)
                except ValueError:
                    data = {"page": "?", "raw": body.decode("utf-8", "replace")}
                log.add("reports", {"t": time.monotonic(), "host": (self.headers.get("Host") or "").split(":")[0],
                                    "scheme": config["scheme"], "data": data})
                self.send(204)
                return
            self.send(404, b"not found")

        def do_OPTIONS(self):
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Access-Control-Allow-Methods", "POST, GET")
            self.send_header("Access-Control-Allow-Headers", "*")
            self.send_header("Content-Length", "0")
            self.end_headers()

    return Handler


class Site:
    """version "none": nothing listens on 443; "later": not yet, until the
    case calls start_https()."""

    def __init__(self, tmp, log, version, page=None, desktop=None):
        self.servers = []
        self.stop = threading.Event()
        self.tmp, self.log = tmp, log
        self.base = {"version": version, "page": page, "desktop": desktop}
        if version not in ("none", "later"):
            self.start_https()
        self.serve(ThreadingHTTPServer(("127.0.0.1", 80), make_handler(log, dict(self.base, scheme="http"), self.stop)))

    def start_https(self, version="200"):
        config = dict(self.base, scheme="https", version=version if self.base["version"] == "later" else self.base["version"])
        https = ThreadingHTTPServer(("127.0.0.1", 443), make_handler(self.log, config, self.stop))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(self.tmp, "site.pem"), os.path.join(self.tmp, "site.key"))
        # The handshake runs in the handler thread, so a slow client blocks nobody.
        https.socket = ctx.wrap_socket(https.socket, server_side=True, do_handshake_on_connect=False)
        self.serve(https)

    def serve(self, server):
        server.daemon_threads = True
        self.servers.append(server)
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()

    def close(self):
        self.stop.set()
        for s in self.servers:
            s.shutdown()
            s.server_close()


def sniff_syns(log, stop):
    """Records SYNs to port 443 on loopback, for the case where nothing listens."""
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    sock.bind(("lo", 0))
    sock.settimeout(0.2)
    while not stop.is_set():
        try:
            data, addr = sock.recvfrom(65535)
        except socket.timeout:
            continue
        if addr[2] == socket.PACKET_OUTGOING or len(data) < 14:
            continue  # loopback shows each packet twice
        ethertype = struct.unpack("!H", data[12:14])[0]
        if ethertype == 0x0800:
            tcp = 14 + (data[14] & 0x0F) * 4
            if data[14 + 9] != 6:
                continue
        elif ethertype == 0x86DD:
            tcp = 14 + 40
            if data[14 + 6] != 6:
                continue
        else:
            continue
        if len(data) < tcp + 14:
            continue
        dport = struct.unpack("!H", data[tcp + 2:tcp + 4])[0]
        flags = data[tcp + 13]
        if dport == 443 and flags & 0x02 and not flags & 0x10:
            log.add("syns", time.monotonic())
    sock.close()


def attempts(times, gap=2.0):
    """Groups event times into attempts: a new attempt starts after a quiet gap."""
    out = []
    for t in sorted(times):
        if not out or t - out[-1][-1] > gap:
            out.append([t])
        else:
            out[-1].append(t)
    return [a[0] for a in out]


# ---- the namespace: network, files, display, program ----------------------------------

def sh(*args):
    subprocess.run(args, check=True, capture_output=True)


def setup_namespace(tmp):
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "link", "add", "vlo0", "type", "veth", "peer", "name", "vlo1")
    sh("ip", "addr", "add", "192.0.2.1/32", "dev", "vlo0")
    sh("ip", "link", "set", "vlo0", "up")
    sh("ip", "link", "set", "vlo1", "up")
    # X sockets of this case only. Other namespaces share /tmp and, not seeing
    # this Xvfb's pid, may take its display number as stale and replace the
    # socket; the sandboxed web process reaches the display by that file only.
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    sh("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix")
    sh("mount", "--bind", os.path.join(tmp, "hosts"), "/etc/hosts")
    sh("mount", "--bind", os.path.join(tmp, "ca.pem"), "/etc/ssl/certs/ca-certificates.crt")


class Display:
    def __init__(self, logfile):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-noreset",
             "-screen", "0", "%dx%dx24" % SCREEN],
            pass_fds=(w,), stdout=logfile, stderr=logfile)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def shot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path],
                       check=True, capture_output=True)
        return path

    def close(self):
        stop_process(self.proc)


def stop_process(proc, group=False):
    if proc.poll() is not None:
        return
    try:
        if group:
            os.killpg(proc.pid, signal.SIGTERM)
        else:
            proc.terminate()
        proc.wait(3)
    except (subprocess.TimeoutExpired, ProcessLookupError):
        try:
            if group:
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
        except ProcessLookupError:
            pass
        proc.wait()


def bus_has(address, name):
    import dbus
    bus = dbus.bus.BusConnection(address)
    try:
        return bool(bus.name_has_owner(name))
    finally:
        bus.close()


def session_bus(logfile):
    """Starts a session bus with the file-manager mock on it; gives its address
    once the mock holds its name. Both live as long as the case's namespaces."""
    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1"],
                         capture_output=True, text=True, check=True).stdout
    address = out.splitlines()[0].strip()
    subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", os.path.join(HERE, "file_manager_mock.py")],
                     env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address), stdout=logfile, stderr=logfile)
    deadline = time.monotonic() + 15
    while not bus_has(address, file_manager_mock.BUS_NAME):
        if time.monotonic() > deadline:
            raise RuntimeError("%s did not come up on the bus" % file_manager_mock.BUS_NAME)
        time.sleep(0.05)
    return address


def install_recorder(home, mime_types):
    """Makes a script the user's default handler of mime_types; what it is
    given ends up, a line each, in the list recorded(home) reads."""
    recorder = os.path.join(home, "record-handed")
    with open(recorder, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % os.path.join(home, "opened.txt"))
    os.chmod(recorder, 0o755)
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=%s\n"
                % (recorder, "".join(t + ";" for t in mime_types)))
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join("%s=recorder.desktop;\n" % t for t in mime_types))


def recorded(home):
    try:
        with open(os.path.join(home, "opened.txt")) as f:
            return f.read().split()
    except OSError:
        return []


def start_velaro(binary, display, home, logfile, args=(), bus=None):
    """bus: the session bus to run on; else the program gets one of its own (session_bus)."""
    for d in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "DISPLAY": display.name, "GDK_BACKEND": "x11",
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
    }
    env["DBUS_SESSION_BUS_ADDRESS"] = bus or session_bus(logfile)
    return subprocess.Popen([binary, *args], env=env, cwd=home, stdout=logfile, stderr=logfile,
                            start_new_session=True)


# ---- checks ---------------------------------------------------------------------------

class Checks:
    def __init__(self, case):
        self.case = case
        self.failed = 0

    def check(self, name, ok, detail=""):
        print("%s %s/%s%s" % ("PASS" if ok else "FAIL", self.case, name,
                               "" if ok else ": " + detail), flush=True)
        if not ok:
            self.failed += 1
        return ok


def look(png):
    """(painted, red): whether the page has drawn anything in the middle of the
    screen, where the card sits, and how many pixels there are close to the
    boot page's error colour #e5484d."""
    w, h = 800, 600
    raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, (SCREEN[0] - w) // 2, (SCREEN[1] - h) // 2),
                          "+repage", "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    first = raw[0:3]
    other = red = 0
    for i in range(0, len(raw) - 2, 3):
        r, g, b = raw[i], raw[i + 1], raw[i + 2]
        if raw[i:i + 3] != first:
            other += 1
        if r > 0xc8 and abs(g - 0x48) < 40 and abs(b - 0x4d) < 40:
            red += 1
    return other > 2000, red


def refusal(command):
    return "Command %s not allowed by ACL" % command


# ---- cases ----------------------------------------------------------------------------
# Each runs inside its namespace with the site, the display and the program up.

def case_boot(env, c):
    log = env.log
    deadline = time.monotonic() + 60
    log.wait_for(lambda: log.report("other_top"), deadline)
    versions = log.version_requests()
    c.check("version_request_sent", bool(versions), "no request for /desktop/version.json")
    if versions:
        c.check("version_request_user_agent", versions[0]["ua"] == USER_AGENT, repr(versions[0]["ua"]))
    desk = log.report("desktop")
    if not c.check("landed_on_desktop", desk is not None, "the /desktop/ page never reported"):
        return
    d = desk["data"]
    c.check("desktop_location", d.get("href") == "https://%s/desktop/" % SITE_HOST, repr(d.get("href")))
    c.check("boot_page_replaced_itself", d.get("history") == 1, "history.length = %r" % d.get("history"))
    c.check("web_view_user_agent", d.get("ua") == USER_AGENT, repr(d.get("ua")))
    calls = d.get("calls", {})
    got_call = calls.get("settings_get", {})
    c.check("site_page_admitted", got_call.get("ok") is True and isinstance(got_call.get("value"), dict)
            and "theme" in got_call["value"], repr(got_call))
    for command in ("boot_target", "check_server"):
        got_call = calls.get(command, {})
        c.check("site_page_refused_" + command,
                got_call.get("ok") is False and got_call.get("error") == refusal(command), repr(got_call))

    frame = log.report("frame")
    if c.check("frame_reported", frame is not None, "the other.test frame never reported"):
        f = frame["data"]
        c.check("frame_is_cross_origin_subframe", frame["host"] == "other.test" and f.get("top") is False,
                "host %r, top %r" % (frame["host"], f.get("top")))
        call = f.get("call", {})
        c.check("frame_refused_or_no_channel", refused_or_no_channel(call, "info"), repr(call))
        c.check("frame_cannot_reach_parent_channel", f.get("parent") in ("blocked", "undefined"),
                repr(f.get("parent")))

    plain = log.report("plain")
    if c.check("plain_http_reported", plain is not None, "the plain-http page never reported"):
        p = plain["data"]
        c.check("plain_http_page", plain["scheme"] == "http" and p.get("href") == "http://%s/plain.html" % SITE_HOST,
                "%s %r" % (plain["scheme"], p.get("href")))
        call = p.get("call", {})
        c.check("plain_http_refused_or_no_channel", refused_or_no_channel(call, "info"), repr(call))

    www = log.report("www")
    if c.check("www_reported", www is not None, "the www page never reported"):
        call = www["data"].get("call", {})
        c.check("www_host_admitted", www["host"] == "www." + SITE_HOST and call.get("ok") is True, repr(call))

    other = log.report("other_top")
    if c.check("other_host_reported", other is not None, "the other.test page never reported"):
        call = other["data"].get("call", {})
        c.check("other_host_refused_or_no_channel", other["host"] == "other.test"
                and refused_or_no_channel(call, "info"), repr(call))


def refused_or_no_channel(call, command):
    return call.get("channel") is False or (call.get("ok") is False and call.get("error") == refusal(command))


def wait_attempts(env, source, count, deadline):
    return env.log.wait_for(lambda: len(attempts(source())) >= count and attempts(source()), deadline) or \
        attempts(source())


def screenshot(env, c, t0, name, want_error, start, end):
    """Polls the screen between t0+start and t0+end (the page may paint late)
    until it shows the wanted state: the error text, or a painted page without it."""
    png = os.path.join(env.out, "%s-%s.png" % (env.case, name))
    painted = red = None
    while True:
        delay = t0 + start - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        env.display.shot(png)
        painted, red = look(png)
        if painted and (red > 40) == want_error:
            break
        if time.monotonic() > t0 + end:
            break
        start = time.monotonic() - t0 + 0.5
    state = "error" if want_error else "no_error"
    c.check("shows_%s_%s" % (state, name), painted and (red > 40) == want_error,
            "%s, %d error-coloured pixels by %.0f s (%s)" % ("painted" if painted else "blank", red, end, png))


def retry_case(env, c, source, label, retry_low, retry_high, shots):
    """The first attempt, the screen in given states, then the retry within [low, high] s."""
    log = env.log
    first = wait_attempts(env, source, 1, time.monotonic() + 45)
    if not c.check("first_attempt", bool(first), "no attempt to reach the server"):
        return
    t0 = first[0]
    for shot in shots:
        screenshot(env, c, t0, *shot)
    got = wait_attempts(env, source, 2, t0 + retry_high + 2)
    if c.check("retried", len(got) >= 2, "only %d attempt(s) in %.0f s" % (len(got), retry_high + 2)):
        gap = got[1] - t0
        c.check("retry_after_%s" % label, retry_low <= gap <= retry_high,
                "second attempt %.1f s after the first" % gap)
        # A second countdown running beside the first would bring a third attempt early.
        t1 = got[1]
        early = log.wait_for(lambda: [a for a in attempts(source()) if t1 < a < t1 + 8], t1 + 8)
        c.check("one_countdown", not early, "another attempt %.1f s after the retry" % ((early or [t1])[0] - t1))


def case_busy(env, c):
    log = env.log
    retry_case(env, c, lambda: [r["t"] for r in log.version_requests()], "10s", 9.5, 14,
               [("error", True, 1, 20)])
    versions = log.version_requests()
    if versions:
        c.check("version_request_user_agent", versions[0]["ua"] == USER_AGENT, repr(versions[0]["ua"]))


def case_refused(env, c):
    retry_case(env, c, lambda: list(env.log.syns), "10s", 9.5, 14, [("error", True, 1, 20)])


def case_hang(env, c):
    log = env.log
    retry_case(env, c, lambda: [r["t"] for r in log.version_requests()], "12s_plus_10s", 20.5, 30,
               [("connecting", False, 1, 11), ("error", True, 12.5, 21)])
    versions = log.version_requests()
    closed = [t for t, _ in log.closed]
    if versions and c.check("client_gave_up", bool(closed), "the unanswered request was never dropped"):
        gap = closed[0] - versions[0]["t"]
        c.check("gave_up_after_12s", 11 <= gap <= 14.5, "dropped %.1f s after sending" % gap)


def case_boot_page_acl(env, c):
    log = env.log
    got = log.wait_for(lambda: log.report("boot-probe"), time.monotonic() + 45)
    if not c.check("probe_reported", got is not None, "the probe boot page never reported"):
        return
    calls = got["data"].get("calls", {})
    for command in ("info", "boot_target"):
        # Admitted means the gate let it through: an answer other than the refusal.
        call = calls.get(command, {})
        c.check("admitted_" + command, "ok" in call and call.get("error") != refusal(command), repr(call))
    for command in ("download", "dl_status", "settings_get", "notify"):
        call = calls.get(command, {})
        c.check("refused_" + command, call.get("ok") is False and call.get("error") == refusal(command), repr(call))


def case_page(env, c):
    """Serves --page at /desktop/ and keeps every report in OUT/page.json; done
    when a report says {"page": "done"}. For benchmarks."""
    log = env.log
    done = log.wait_for(lambda: log.report("done"), time.monotonic() + env.args.wait)
    with open(os.path.join(env.out, "page.json"), "w") as f:
        json.dump([r["data"] for r in log.reports], f)
    c.check("page_done", done is not None, "no report with page \"done\" in %d s" % env.args.wait)


CASES = {
    # name: (function, version.json mode, binary option)
    "boot": (case_boot, "200", "velaro"),
    "busy": (case_busy, "503", "velaro"),
    "refused": (case_refused, "none", "velaro"),
    "hang": (case_hang, "hang", "velaro"),
    "boot_page_acl": (case_boot_page_acl, "200", "probe"),
    "page": (case_page, "200", "velaro"),
}

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import file_manager_mock  # noqa: E402
import window_cases  # noqa: E402  (its cases use this module's helpers)
import channel_cases  # noqa: E402
import download_cases  # noqa: E402
import link_cases  # noqa: E402
import command_cases  # noqa: E402
import print_cases  # noqa: E402
import shutdown_cases  # noqa: E402
import service_cases  # noqa: E402
import path_attack_cases  # noqa: E402
import frame_attack_cases  # noqa: E402
CASES.update(window_cases.cases(sys.modules[__name__]))
CASES.update(download_cases.cases(sys.modules[__name__]))
CASES.update(link_cases.cases(sys.modules[__name__]))
CASES.update(channel_cases.cases(sys.modules[__name__]))
CASES.update(command_cases.cases(sys.modules[__name__]))
CASES.update(print_cases.cases(sys.modules[__name__]))
CASES.update(shutdown_cases.cases(sys.modules[__name__]))
CASES.update(service_cases.cases(sys.modules[__name__]))
CASES.update(path_attack_cases.cases(sys.modules[__name__]))
CASES.update(frame_attack_cases.cases(sys.modules[__name__]))


class Env:
    pass


def inner(args):
    """PID 1 of the case's namespaces: everything it starts dies with it."""
    # Optional further items: the site file served at /desktop/ (or None), then
    # the program's own arguments.
    func, version, which, *rest = CASES[args.case]
    desktop = rest[:1]
    launch_args = tuple(rest[1]) if len(rest) > 1 else ()
    binary = getattr(args, which)
    env = Env()
    env.case, env.out, env.log, env.args = args.case, args.out, Log(), args
    c = Checks(args.case)
    stop = threading.Event()
    logfile = open(os.path.join(args.out, args.case + ".log"), "w")
    site = display = program = None
    try:
        setup_namespace(args.tmp)
        site = Site(args.tmp, env.log, version, args.page, *desktop)
        env.site = site
        if version in ("none", "later"):
            threading.Thread(target=sniff_syns, args=(env.log, stop), daemon=True).start()
        env.display = display = Display(logfile)
        extra = launch_args
        if args.program:
            # Another program in velaro's place, given the boot target.
            binary, extra = args.program, ("https://%s/desktop/" % SITE_HOST,)
        env.binary, env.home, env.exits = binary, os.path.join(args.tmp, "home-" + args.case), False
        env.bus = None
        # A case may start desktop services (and its own session bus) first.
        before = getattr(func, "before_start", None)
        if before:
            before(env, logfile)
        env.bus = env.bus or session_bus(logfile)
        env.program = program = start_velaro(binary, display, env.home, logfile, extra, env.bus)
        env.log.gone = lambda: program.poll() is not None
        func(env, c)
        with open(os.path.join(args.out, args.case + "-reports.json"), "w") as f:
            json.dump([dict(r["data"], _host=r["host"], _scheme=r["scheme"]) for r in env.log.reports], f, indent=1)
        if program.poll() is not None and not env.exits:
            c.check("program_running", False, "velaro exited with %s (see %s.log)" % (program.returncode, args.case))
    except Exception:
        traceback.print_exc()
        c.failed += 1
    finally:
        stop.set()
        if program:
            stop_process(program, group=True)
        if display:
            display.close()
        if site:
            site.close()
        logfile.close()
    return 1 if c.failed else 0


def set_pdeathsig():
    # The namespace's init dies with the harness, even on SIGKILL.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


NAMESPACES = ["--net", "--mount", "--pid", "--fork", "--mount-proc"]
TOOLS = ("unshare", "ip", "Xvfb", "import", "convert", "openssl", "dbus-daemon", "xdotool", "pdftotext",
         "bwrap")


def unshare_prefix():
    """The unshare command that makes a case's namespaces for this user."""
    user = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    return ["unshare", *user, *NAMESPACES]


def cannot_run():
    """Why the cases cannot run here, or None."""
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        return "missing %s (scripts/deps installs them)" % ", ".join(missing)
    probe = subprocess.run(unshare_prefix() + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        why = (probe.stderr.strip().splitlines() or ["unshare failed"])[-1]
        if os.geteuid() == 0:
            return "cannot make private namespaces (%s)" % why
        return "not root, and this system allows no user namespace for it (%s)" % why
    return None


def skip_status(reason):
    """Prints the one line and gives the exit status of a run that cannot happen."""
    if os.environ.get("CI") == "true":
        print("FAIL: end-to-end tests cannot run here: %s; with CI=true that is a failure" % reason)
        return 1
    print("SKIP: end-to-end tests cannot run here: %s" % reason)
    return 77


def outer(args):
    reason = cannot_run()
    if reason:
        return skip_status(reason)
    os.makedirs(args.out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="velaro-e2e-")
    try:
        make_certs(tmp)
        procs = {}
        for case in args.cases:
            cmd = [*unshare_prefix(), "--kill-child=SIGKILL", sys.executable, os.path.abspath(__file__),
                   "--inner", "--tmp", tmp, "--out", args.out, "--velaro", args.velaro, "--case", case]
            if args.probe:
                cmd += ["--probe", args.probe]
            if args.installed:
                cmd += ["--installed", args.installed]
            if args.page:
                cmd += ["--page", args.page, "--wait", str(args.wait)]
            if args.program:
                cmd += ["--program", args.program]
            procs[case] = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                           preexec_fn=set_pdeathsig, text=True)
        failed = 0
        for case, proc in procs.items():
            out, _ = proc.communicate()
            sys.stdout.write(out)
            if proc.returncode != 0:
                failed += 1
                print("FAIL %s (exit %d); program log: %s" % (case, proc.returncode,
                                                              os.path.join(args.out, case + ".log")))
        return 1 if failed else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--velaro", required=True)
    p.add_argument("--probe")
    p.add_argument("--installed", help="the program as `cmake --install` put it, under PREFIX/bin")
    p.add_argument("--out", required=True)
    p.add_argument("--inner", action="store_true")
    p.add_argument("--tmp")
    p.add_argument("--case")
    p.add_argument("--page", help="for the page case: the file served at /desktop/")
    p.add_argument("--program", help="for the page case: run this with the /desktop/ address instead")
    p.add_argument("--wait", type=int, default=120, help="for the page case: seconds to wait")
    p.add_argument("--check", action="store_true", help="only say whether the cases can run here")
    p.add_argument("cases", nargs="*")
    if "--check" in sys.argv[1:]:
        reason = cannot_run()
        return skip_status(reason) if reason else 0
    args = p.parse_args()
    args.velaro = os.path.abspath(args.velaro)
    args.out = os.path.abspath(args.out)
    for name in ("probe", "installed", "page", "program"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.inner:
        return inner(args)
    unknown = [c for c in args.cases if c not in CASES]
    if unknown or not args.cases:
        p.error("cases: " + ", ".join(CASES))
    if "boot_page_acl" in args.cases and not args.probe:
        p.error("boot_page_acl needs --probe")
    needs_installed = [c for c in args.cases if CASES[c][2] == "installed"]
    if needs_installed and not args.installed:
        p.error("%s needs --installed" % ", ".join(needs_installed))
    if "page" in args.cases and not args.page:
        p.error("page needs --page")
    return outer(args)


if __name__ == "__main__":
    sys.exit(main())
