#!/usr/bin/python3
"""Start-up and idle cost of velaro beside a bare GTK + WebKitGTK window.

Both show the same boot page (velaro its embedded one, the bare window
ui/index.html from the source tree with a command stub that never answers),
each launch with a fresh home folder, alternating A B A B on one private
Xvfb. Velaro's server check is held waiting by a silent proxy, so both stay in
the connecting state with the spinner turning. For each launch:

  paint   ms from exec until the screen shows the card (bench/paint_probe)
  load    ms until the page finished loading
  cpu     % of one core used by the program's processes over 5 s, from 1 s
          after first paint
  rss/pss MiB summed over the program and its web engine processes

Velaro runs with bench/trace_shim.so preloaded, which marks its start-up
steps; the medians of those marks follow the summary, with first paint.

  bench/startup.py [--build DIR] [--pairs N]
"""

import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TICK = os.sysconf("SC_CLK_TCK")


def tree(pid):
    """pid and every process below it."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total


def memory_kib(pids):
    rss = pss = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def silent_proxy():
    """Accepts connections and never answers; gives its port."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    held = []

    def serve():
        while True:
            conn, _ = srv.accept()
            held.append(conn)

    threading.Thread(target=serve, daemon=True).start()
    return srv.getsockname()[1]


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-noreset",
                             "-screen", "0", "1920x1080x24"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = os.read(r, 64).decode().strip()
    os.close(r)
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def stop(proc):
    pids = tree(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for p in pids:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    time.sleep(0.5)


def launch(kind, args, env_base, probe, shim):
    home = tempfile.mkdtemp(prefix="velaro-startup-")
    env = dict(env_base, HOME=home, XDG_CONFIG_HOME=home + "/.config",
               XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache")
    trace = os.path.join(home, "trace.txt")
    start_us = time.monotonic_ns() // 1000
    if kind == "velaro":
        env.update(LD_PRELOAD=shim, VELARO_TRACE_T0=str(start_us), VELARO_TRACE_FILE=trace)
    watcher = subprocess.Popen([probe, str(start_us), "30"], env=env, stdout=subprocess.PIPE, text=True)
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = {"kind": kind}
    line = watcher.communicate()[0].strip()
    if not line.startswith("paint ") or "timeout" in line:
        stop(proc)
        sys.exit("%s never painted" % kind)
    out["paint"] = float(line.split()[1])
    time.sleep(1)
    pids = tree(proc.pid)
    t0 = cpu_ticks(pids)
    time.sleep(5)
    pids = tree(proc.pid)
    out["cpu"] = (cpu_ticks(pids) - t0) * 100.0 / TICK / 5
    rss, pss = memory_kib(pids)
    out["rss"], out["pss"] = rss / 1024, pss / 1024
    stop(proc)
    if kind == "bare":
        for text in proc.stdout.read().splitlines():
            if text.startswith("load-finished "):
                out["load"] = float(text.split()[1])
    else:
        out["trace"] = {}
        with open(trace) as f:
            for text in f:
                name, ms = text.split()
                out["trace"][name] = float(ms)
        if "load-finished" in out["trace"]:
            out["load"] = out["trace"]["load-finished"]
    subprocess.run(["rm", "-rf", home])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--pairs", type=int, default=7)
    a = ap.parse_args()
    velaro = os.path.join(a.build, "velaro")
    bare = os.path.join(a.build, "bench", "bare_window")
    probe = os.path.join(a.build, "bench", "paint_probe")
    shim = os.path.join(a.build, "bench", "trace_shim.so")
    page = "file://" + os.path.join(ROOT, "ui", "index.html")

    xvfb, display = start_xvfb()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    bus_address = bus.stdout.readline().strip()
    port = silent_proxy()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND"))}
    env.update(DISPLAY=display, GDK_BACKEND="x11", DBUS_SESSION_BUS_ADDRESS=bus_address)
    env.pop("VELARO_HARDWARE_ACCELERATION", None)
    velaro_env = dict(env, https_proxy="http://127.0.0.1:%d" % port, HTTPS_PROXY="http://127.0.0.1:%d" % port)

    runs = {"velaro": [], "bare": []}
    try:
        for i in range(a.pairs):
            order = [("velaro", [velaro], velaro_env), ("bare", [bare, page], env)]
            if i % 2:
                order.reverse()
            for kind, args, e in order:
                r = launch(kind, args, e, probe, shim)
                runs[kind].append(r)
                print("%-6s paint %7.1f ms  cpu %5.1f %%  rss %6.1f MiB  pss %6.1f MiB%s" % (
                    kind, r["paint"], r["cpu"], r["rss"], r["pss"],
                    "  load %7.1f ms" % r["load"] if "load" in r else ""), flush=True)
    finally:
        bus.terminate()
        xvfb.terminate()

    def med(kind, key):
        return statistics.median(r[key] for r in runs[kind] if key in r)

    print("\nmedians over %d pairs" % a.pairs)
    for key, unit in (("paint", "ms"), ("cpu", "% of a core"), ("rss", "MiB"), ("pss", "MiB")):
        v, b = med("velaro", key), med("bare", key)
        ratio = v / b if b else float("nan")
        print("  %-5s velaro %8.1f  bare %8.1f  %-11s ratio %.2f" % (key, v, b, unit, ratio))
    for kind in ("velaro", "bare"):
        if any("load" in r for r in runs[kind]):
            print("  load  %-6s %.1f ms" % (kind, med(kind, "load")))
    pairs = [v["paint"] / b["paint"] for v, b in zip(runs["velaro"], runs["bare"])]
    print("  paint ratio per pair: " + " ".join("%.2f" % p for p in pairs))

    # Where velaro's start-up goes: each step's median time from exec, and
    # the median gap from the step before it.
    steps = {}
    for r in runs["velaro"]:
        marks = dict(r["trace"], **{"first-paint-on-screen": r["paint"]})
        for name, ms in marks.items():
            steps.setdefault(name, []).append(ms)
    order = sorted(steps, key=lambda n: statistics.median(steps[n]))
    print("\nvelaro start-up, median ms from exec (gap from the step above)")
    last = 0.0
    for name in order:
        at = statistics.median(steps[name])
        print("  %8.1f  (+%7.1f)  %s" % (at, at - last, name))
        last = at


if __name__ == "__main__":
    main()
