"""End-to-end cases for quitting: closing "main" right after a burst of
downloads (again and again, also with calls still coming in), closing it while
the print dialog or the folder picker is up, a second print_html while the
first print dialog is up, and SIGTERM, SIGINT and SIGHUP. Every quit must end
with exit status 0, soon, and leave no ".part" file. The harness imports this
and adds cases(harness) to its CASES."""

import json
import os
import signal
import statistics
import subprocess
import time

import download_cases as D
import print_cases as P
import window_cases as W

H = None  # the harness module, set by cases()

QUITS = 20
HANG = 10  # seconds after which a quit counts as hung; the times are printed, bench/quit_times.sh sums them up
QUIT_FILE = D.body(4 * 1024 * 1024, "quit")
PICKER = "Chọn thư mục lưu tệp tải về"


def serve_quit_file():
    """The slow file, for transfers still running at the quit: a cut
    connection is what the quit does, not a fault of the case."""
    answer = D.serve(QUIT_FILE, "application/octet-stream", pause=0.05)

    def cut_ok(handler):
        try:
            answer(handler)
        except OSError:
            handler.close_connection = True
    H.ROUTES["/files/quit.bin"] = cut_ok


def downloads(env):
    return os.path.join(env.home, "Downloads", "Velaro")


def parts(env):
    folder = downloads(env)
    return sorted(n for n in os.listdir(folder) if n.endswith(".part")) if os.path.isdir(folder) else []


def clear_downloads(env):
    folder = downloads(env)
    if os.path.isdir(folder):
        for n in os.listdir(folder):
            os.remove(os.path.join(folder, n))


def main_window(env, seconds=20):
    wins = W.poll(lambda: W.named(W.toplevels(env), "Velaro"), seconds)
    return wins[0] if wins else None


def wait_exit(proc, seconds):
    """(exit status or None, seconds waited)."""
    t0 = time.monotonic()
    try:
        rc = proc.wait(seconds)
    except subprocess.TimeoutExpired:
        rc = None
    return rc, time.monotonic() - t0


def relaunch(env, n):
    """A fresh run of the program on the same home and bus; the log is its own."""
    log = open(os.path.join(env.out, "%s-run%d.log" % (env.case, n)), "w")
    proc = H.start_velaro(env.binary, env.display, env.home, log, (), env.bus)
    env.log.gone = lambda: proc.poll() is not None
    return proc, log


def end(proc):
    if proc.poll() is None:
        H.stop_process(proc, group=True)


def figures(c, name, times):
    if times:
        print("INFO %s/%s: %d quits, max %.3f s, median %.3f s" % (c.case, name, len(times), max(times),
                                                                  statistics.median(times)), flush=True)


def case_quit_race(env, c):
    """Closes "main" 0-150 ms after the page fired its downloads, QUITS times."""
    serve_quit_file()
    env.exits = True
    proc, log, times, bad = env.program, None, [], []
    for n in range(QUITS):
        if n:
            proc, log = relaunch(env, n)
        burst = W.wait_report(env, lambda d, k=n: d.get("page") == "burst" and
                              sum(1 for r in env.log.reports if r["data"].get("page") == "burst") > k, 60)
        main = main_window(env) if burst else None
        if main is None:
            c.check("run%d_page_ready" % n, False, "no burst report or no main window")
            end(proc)
            break
        time.sleep(0.150 * n / (QUITS - 1))
        t0 = time.monotonic()
        W.request_close(env.display.name, main["id"])
        rc, _ = wait_exit(proc, HANG)
        took = time.monotonic() - t0
        left = parts(env)
        if rc is None:
            end(proc)
        else:
            times.append(took)
        if rc != 0 or left:
            bad.append({"run": n, "status": rc, "seconds": round(took, 3), "parts": left})
        clear_downloads(env)
        if log:
            log.close()
    figures(c, "close_after_burst", times)
    c.check("every_quit_exits_0_without_part_files", not bad and len(times) == QUITS, json.dumps(bad))


def close_during(env, c, dialog, what):
    got = W.wait_report(env, W.by_page("dialogs", step=what), 60)
    if not c.check("page_reported", got is not None, "the page never reported"):
        return
    seen = W.poll(lambda: W.named(W.toplevels(env), dialog), 30)
    if not c.check("dialog_open", bool(seen), repr([w["name"] for w in W.toplevels(env)])):
        return
    main = main_window(env)
    if not c.check("main_found", main is not None):
        return
    env.exits = True
    t0 = time.monotonic()
    W.request_close(env.display.name, main["id"])
    rc, took = wait_exit(env.program, HANG)
    print("INFO %s/quit_with_dialog_open: %s" % (c.case, "%.3f s" % took if rc is not None else "hung"), flush=True)
    c.check("closing_main_exits_0", rc == 0,
            "exit status %r after %.1f s with the dialog open" % (rc, time.monotonic() - t0))


def case_close_printing(env, c):
    close_during(env, c, P.DIALOG, "first")


def case_close_picking(env, c):
    close_during(env, c, PICKER, "pick")


def case_print_twice(env, c):
    first = W.wait_report(env, W.by_page("dialogs", step="first"), 60)
    if not c.check("first_print_window_built", first is not None and first["data"]["reply"].get("ok") is True,
                   repr(first)):
        return
    up = W.poll(lambda: W.named(W.toplevels(env), P.DIALOG), 30)
    second = W.wait_report(env, W.by_page("dialogs", step="second"), 30)
    if not c.check("second_after_the_first_dialog", up and second is not None and
                   second["data"]["reply"].get("ok") is True, "dialog %r, second %r" % (up, second)):
        return
    # The new window's document announces itself within a second; give a
    # stray second dialog time to show as well.
    W.poll(lambda: W.named(W.toplevels(env), P.print_title("Hai")), 10)
    time.sleep(3)
    wins = W.toplevels(env)
    names = [w["name"] for w in wins]
    c.check("old_print_window_gone", not W.named(wins, P.print_title("Một")), repr(names))
    c.check("new_print_window_open", len(W.named(wins, P.print_title("Hai"))) == 1, repr(names))
    dialogs = W.named(wins, P.DIALOG)
    c.check("one_print_dialog", len(dialogs) == 1, repr(names))
    if len(dialogs) == 1:
        text = P.print_to_file(env, c, dialogs[0]["id"])
        if text is not None:
            c.check("printed_the_second_document", "VELARO SECOND 2222" in text, repr(text[:200]))
    c.check("still_running", env.program.poll() is None, "exit status %r" % env.program.poll())


def saved_main_state(env):
    path = os.path.join(env.home, "config", "vn.velaro.desktop", ".window-state.json")
    try:
        with open(path) as f:
            return json.load(f).get("main")
    except (OSError, ValueError):
        return None


def case_signals(env, c):
    """Each signal in turn, with a transfer running and "main" resized just before."""
    serve_quit_file()
    env.exits = True
    proc, log, times = env.program, None, []
    for n, (sig, size) in enumerate([(signal.SIGTERM, (1000, 700)), (signal.SIGINT, (1100, 720)),
                                     (signal.SIGHUP, (1050, 760))]):
        name = signal.Signals(sig).name
        if n:
            proc, log = relaunch(env, n)
        got = W.wait_report(env, lambda d, k=n: d.get("page") == "transfer" and
                            sum(1 for r in env.log.reports if r["data"].get("page") == "transfer") > k, 60)
        main = main_window(env) if got else None
        running = W.poll(lambda: parts(env), 10) if main else None
        if not c.check("%s_transfer_running" % name, bool(running), "report %r, main %r" % (got, main)):
            end(proc)
            break
        P.xdo(env, "windowsize", main["id"], str(size[0]), str(size[1]))
        W.poll(lambda: (lambda m: m and (m["w"], m["h"]) == size)(main_window(env, 1)), 5)
        os.kill(proc.pid, sig)
        rc, took = wait_exit(proc, HANG)
        if rc is not None:
            times.append(took)
        else:
            end(proc)
        c.check("%s_exits_0" % name, rc == 0, "exit status %r after %.1f s" % (rc, took))
        state = saved_main_state(env) or {}
        c.check("%s_window_state_saved" % name, (state.get("width"), state.get("height")) == size, repr(state))
        c.check("%s_no_part_file" % name, not parts(env), repr(parts(env)))
        clear_downloads(env)
        if log:
            log.close()
    figures(c, "signal", times)


def group_left(pgid):
    """Processes still in the program's process group."""
    left = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] != "Z" and int(fields[2]) == pgid:
                left.append(int(name))
    return left


def catches(pid, sig):
    """Whether the process has a handler of its own for the signal."""
    try:
        with open("/proc/%d/status" % pid) as f:
            caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
    except (OSError, StopIteration):
        return True  # gone already: the wait below tells how
    return bool(caught & (1 << (sig - 1)))


EARLY_DELAYS = (0.0, 0.01, 0.05, 0.15, 0.3, 0.6, 1.0, 1.5, 2.0, 2.5)
# From the exec itself, while the loader would still be loading the libraries.
# None sooner: a signal sent while the kernel is still in the exec ends any
# program, even a static one whose very first step is a handler.
EXEC_DELAYS = (0.02, 0.05, 0.1, 0.2)


def case_signals_early(env, c):
    """Each signal at delays from 0 to 2.5 s after the program's first step
    (its handler in place), before and after "main" shows, and at delays from
    0.02 to 0.2 s after the exec: always exit status 0, and nothing left behind."""
    env.exits = True
    end(env.program)
    socket = os.path.join(env.home, "runtime", "vn.velaro.desktop", "socket")
    bad, n, loader = [], 0, []
    runs = [("handler", d) for d in EARLY_DELAYS] + [("exec", d) for d in EXEC_DELAYS]
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        for since, delay in runs:
            n += 1
            proc, log = relaunch(env, n)
            if since == "handler":
                t0 = time.monotonic()
                # The program's own first step; before it, only the dynamic loader runs.
                W.poll(lambda: catches(proc.pid, sig), 10, 0.001)
                loader.append(time.monotonic() - t0)
            time.sleep(delay)
            os.kill(proc.pid, sig)
            rc, took = wait_exit(proc, HANG)
            if rc is None:
                end(proc)
            W.poll(lambda: not group_left(proc.pid), 10)
            left = group_left(proc.pid)
            leftovers = [p for p in (socket,) if os.path.exists(p)] + parts(env)
            print("INFO %s/%s at %.3f s after the %s: status %r after %.3f s" % (
                c.case, signal.Signals(sig).name, delay, since, rc, took), flush=True)
            if rc != 0 or left or leftovers:
                bad.append({"signal": signal.Signals(sig).name, "since": since, "delay": delay,
                            "status": rc, "processes": left, "files": leftovers})
            log.close()
    print("INFO %s/from exec to the handler: max %.3f s, median %.3f s" % (
        c.case, max(loader), statistics.median(loader)), flush=True)
    c.check("every_signal_quits_with_0_leaving_nothing", not bad, json.dumps(bad))


def cases(harness):
    global H
    H = harness
    return {
        "quit_race": (case_quit_race, "200", "velaro", "/shut/burst.html"),
        "quit_race_calls": (case_quit_race, "200", "velaro", "/shut/burst-more.html"),
        "close_printing": (case_close_printing, "200", "velaro", "/shut/print.html"),
        "close_picking": (case_close_picking, "200", "velaro", "/shut/pick.html"),
        "print_twice": (case_print_twice, "200", "velaro", "/shut/twice.html"),
        "signals": (case_signals, "200", "velaro", "/shut/transfer.html"),
        "signals_early": (case_signals_early, "200", "velaro", "/shut/transfer.html"),
    }
