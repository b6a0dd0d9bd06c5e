#!/usr/bin/python3
"""Page -> native -> page round trip of an admitted command, beside the floor.

Runs bench/e2e_roundtrip.html as velaro's boot target (10,000 sequential
settings_get calls through window.__VLN_IPC__.invoke) and the same page in
bare_roundtrip (a bare WebKitGTK window whose script message handler replies
at once) and in bare_relay (the same, with the handler in a script world of
its own reached by DOM events, the floor for a channel that keeps its secrets
out of the page), alternating A B C A B C, each on the end-to-end harness's
local HTTPS site. The page is cross-origin isolated, so performance.now() steps by 20 us.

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
    return {"median": statistics.median(us), "p99": us[int(len(us) * 0.99) - 1],
            "mean": data["total_ms"] * 1000 / data["n"]}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    velaro = os.path.join(args.build, "e2e-build", "velaro")
    bare = os.path.join(args.build, "bench", "bare_roundtrip")
    relay = os.path.join(args.build, "bench", "bare_relay")
    for path in (velaro, bare, relay):
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build the tree first (scripts/build)" % path)
    results = {"velaro": [], "bare": [], "relay": []}
    with tempfile.TemporaryDirectory() as out:
        for i in range(args.runs):
            for kind, program in (("velaro", None), ("bare", bare), ("relay", relay)):
                r = one_run(velaro, program, out)
                results[kind].append(r)
                print("run %d %-6s median %7.1f us  p99 %7.1f us  mean %7.1f us" %
                      (i + 1, kind, r["median"], r["p99"], r["mean"]), flush=True)
    print()
    summary = {}
    for kind, rs in results.items():
        summary[kind] = {k: statistics.median(r[k] for r in rs) for k in ("median", "p99", "mean")}
        s = summary[kind]
        print("%-6s (median of %d runs)  median %7.1f us  p99 %7.1f us  mean %7.1f us" %
              (kind, args.runs, s["median"], s["p99"], s["mean"]))
    # Each run's pair shares the machine's load of the moment: the median of
    # the pairwise ratios moves less than the ratio of the medians.
    for a, b in (("velaro", "bare"), ("relay", "bare"), ("velaro", "relay")):
        for k in ("median", "p99", "mean"):
            pairs = [x[k] / y[k] for x, y in zip(results[a], results[b])]
            print("%s / %s %-6s %.2f  (pairwise: median %.2f, range %.2f-%.2f)" %
                  (a, b, k, summary[a][k] / summary[b][k], statistics.median(pairs), min(pairs), max(pairs)))


if __name__ == "__main__":
    main()
