#!/usr/bin/python3
"""Page -> native -> page round trip of an admitted command, beside the floor.

Runs bench/e2e_roundtrip.html as velaro's boot target (10,000 sequential
settings_get calls through window.__VLN_IPC__.invoke) and the same page in
bare_roundtrip (a bare WebKitGTK window whose script message handler replies
at once) and in bare_relay (the same, with the handler in a script world of
its own reached by DOM events, the floor for a channel that keeps its secrets
out of the page) and in bare_relay_sandboxed (that relay with velaro's engine
set-up here: web process in the bubblewrap sandbox, no GL compositing),
alternating A B C D A B C D, each on the end-to-end harness's local HTTPS site. The page is cross-origin isolated, so performance.now() steps by 20 us.

  bench/e2e_roundtrip.py [--build DIR] [--runs N]     (as root)
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HARNESS = os.path.join(ROOT, "tests", "e2e", "harness.py")
PAGE = os.path.join(HERE, "e2e_roundtrip.html")


KEYS = ("median", "median~", "p99", "mean")


def one_run(velaro, program, out):
    cmd = [sys.executable, HARNESS, "--velaro", velaro, "--out", out, "--page", PAGE, "--wait", "300", "page"]
    if program:
        cmd[2:2] = ["--program", program]
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("harness failed:\n" + run.stdout + run.stderr)
    with open(os.path.join(out, "page.json")) as f:
        data = json.load(f)[0]
    if "error" in data or not data.get("isolated"):
        sys.exit("the page could not time its calls: %r" % {k: v for k, v in data.items() if k != "samples_ms"})
    us = sorted(x * 1000 for x in data["samples_ms"])
    return {"median": statistics.median(us), "median~": stepped_median(us),
            "p99": us[int(len(us) * 0.99) - 1], "mean": data["total_ms"] * 1000 / data["n"]}


def stepped_median(us):
    """The median of samples read off a clock that steps: each reading stands
    for a step around it, and the median falls within its step by how many
    samples lie below it. The plain median of such samples moves only in
    whole steps (a step is an eighth of the bare round trip here)."""
    values = sorted(set(us))
    steps = [b - a for a, b in zip(values, values[1:]) if b - a > 1e-6]
    if not steps:
        return us[0]
    step = min(steps)
    mid = statistics.median(us)
    below = sum(1 for x in us if x < mid - step / 2)
    at = sum(1 for x in us if abs(x - mid) <= step / 2)
    return mid - step / 2 + (len(us) / 2 - below) / at * step


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    velaro = os.path.join(args.build, "e2e-build", "velaro")
    bare = os.path.join(args.build, "bench", "bare_roundtrip")
    relay = os.path.join(args.build, "bench", "bare_relay")
    relay_sb = os.path.join(args.build, "bench", "bare_relay_sandboxed")
    for path in (velaro, bare, relay, relay_sb):
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build the tree first (scripts/build)" % path)
    kinds = (("velaro", None), ("bare", bare), ("relay", relay), ("relay_sb", relay_sb))
    results = {kind: [] for kind, _ in kinds}
    with tempfile.TemporaryDirectory() as out:
        for i in range(args.runs):
            for kind, program in kinds:
                r = one_run(velaro, program, out)
                results[kind].append(r)
                print("run %d %-8s median %7.1f us  (stepped %7.1f)  p99 %7.1f us  mean %7.1f us" %
                      (i + 1, kind, r["median"], r["median~"], r["p99"], r["mean"]), flush=True)
    print()
    summary = {}
    for kind, rs in results.items():
        summary[kind] = {k: statistics.median(r[k] for r in rs) for k in KEYS}
        s = summary[kind]
        print("%-8s (median of %d runs)  median %7.1f us  (stepped %7.1f)  p99 %7.1f us  mean %7.1f us" %
              (kind, args.runs, s["median"], s["median~"], s["p99"], s["mean"]))
    # Each run's pair shares the machine's load of the moment: the median of
    # the pairwise ratios moves less than the ratio of the medians.
    for a, b in (("velaro", "bare"), ("relay", "bare"), ("relay_sb", "bare"), ("velaro", "relay"),
                 ("velaro", "relay_sb")):
        for k in KEYS:
            pairs = [x[k] / y[k] for x, y in zip(results[a], results[b])]
            print("%s / %s %-6s %.2f  (pairwise: median %.2f, range %.2f-%.2f)" %
                  (a, b, k, summary[a][k] / summary[b][k], statistics.median(pairs), min(pairs), max(pairs)))


if __name__ == "__main__":
    main()
