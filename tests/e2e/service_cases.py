"""End-to-end cases for the desktop's services when they are slow, and for
answers the program keeps in memory. The case's session bus carries a
notification server and a file manager that take every call and never answer
(hung_desktop.py); the page keeps calling meanwhile. Then a download's error
answer of 800 MB and one in windows-1252. The harness imports this and adds
cases(harness)."""

import ctypes
import json
import os
import subprocess
import time
import urllib.parse

import window_cases as W

H = None  # the harness module, set by cases()

HUGE = 800 * 1024 * 1024
SMALL = b"small file\n" * 100


def start_hung_desktop(env, logfile):
    home = env.home
    os.makedirs(os.path.join(home, "Downloads", "Velaro"), exist_ok=True)
    # Folders the program opens itself, once no file manager answered, are recorded.
    H.install_recorder(home, ("inode/directory",))

    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1"],
                         capture_output=True, text=True, check=True).stdout
    env.bus = out.splitlines()[0].strip()
    env.calls = os.path.join(home, "desktop-calls.jsonl")
    subprocess.Popen(["/usr/bin/python3", os.path.join(H.HERE, "hung_desktop.py"), env.calls],
                     env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=env.bus), stdout=logfile, stderr=logfile)
    for name in ("org.freedesktop.Notifications", "org.freedesktop.FileManager1"):
        if not W.poll(lambda: H.bus_has(env.bus, name), 15, 0.05):
            raise RuntimeError("%s did not come up on the bus" % name)


def desktop_calls(env):
    try:
        with open(env.calls) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def memory(pid):
    """VmHWM (peak) and VmRSS of the process, in MiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0]) / 1024
    return values


def measure(text):
    print("MEASURE " + text, flush=True)


def make_focus_away(display_name):
    def answer(handler):
        # No window of the program has the focus now, so finished downloads notify.
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(display_name.encode())
        x.XSetInputFocus(d, 0, 0, 0)  # None, RevertToNone, CurrentTime
        x.XSync(d, 0)
        x.XCloseDisplay(d)
        time.sleep(0.3)  # the program sees the focus go
        handler.send(200, b"ok")
    return answer


def serve_small(handler):
    handler.send(200, SMALL, "application/octet-stream")


def make_huge(sent):
    def answer(handler):
        # No length: the body ends when the connection does.
        handler.send_response(500)
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.close_connection = True
        piece = b"<p>" + b"x" * (1024 * 1024 - 3)
        try:
            while sent[0] < HUGE:
                handler.wfile.write(piece)
                sent[0] += len(piece)
        except OSError:
            pass  # the client hung up
        sent.append(time.monotonic())
    return answer


def serve_cafe(handler):
    handler.send(404, b'{"error":"caf\xe9 \x93\xe9t\xe9\x94"}', "application/json; charset=windows-1252")


def case_services(env, c):
    huge_sent = [0]
    for i in range(1, 9):
        H.ROUTES["/files/small-%d.bin" % i] = serve_small
    H.ROUTES["/files/huge-error"] = make_huge(huge_sent)
    H.ROUTES["/files/cafe-1252"] = serve_cafe
    H.ROUTES["/focus-away"] = make_focus_away(env.display.name)

    got = W.wait_report(env, W.by_page("services"), 90)
    if not c.check("services_page_reported", got is not None, "the page never reported"):
        return
    d = got["data"]
    lat = d.get("latencies") or []
    measure("settings_get while the services hang: %d calls, worst %.1f ms, median %.1f ms; "
            "page timer's worst gap %.1f ms; first service answer after %s ms"
            % (len(lat), max(lat or [0]), sorted(lat or [0])[len(lat) // 2] if lat else 0,
               d.get("worst_gap_while_waiting", 0), d.get("first_answer_after")))
    c.check("calls_answered_while_services_hang", len(lat) >= 10, "%d settings_get answers" % len(lat))
    badge = d.get("badge") or {}
    waited = [n.get("t1", 0) for n in d.get("notify") or []] + [(d.get("open_path") or {}).get("t1", 0)]
    c.check("badge_answered_before_the_services", badge.get("ok") is True
            and badge.get("t1", 1e9) < min(waited), "badge %r, service answers at %r" % (badge, waited))
    c.check("downloads_done_while_notices_wait", d.get("done_before_first_answer") is True
            and len(d.get("ids") or []) == 8, "%s of %d done" % (d.get("done_seen"), len(d.get("ids") or [])))

    timeout = {"ok": False, "error": "Không hiện được thông báo: Timeout was reached"}
    notify = [{k: n.get(k) for k in ("ok", "error")} for n in d.get("notify") or []]
    c.check("notify_replies_the_service_time_out", notify == [timeout] * 3, repr(notify))
    c.check("open_path_falls_back_after_the_file_manager",
            (d.get("open_path") or {}).get("ok") is True, repr(d.get("open_path")))
    handed = W.poll(lambda: H.recorded(env.home), 5)
    folder = os.path.join(env.home, "Downloads", "Velaro")
    c.check("folder_opened_by_its_handler", [urllib.parse.unquote(u) for u in handed] in
            (["file://" + folder], [folder]), repr(handed))
    calls = desktop_calls(env)
    methods = [x["method"] for x in calls]
    measure("the hung services were asked: %s" % ", ".join(
        "%s x%d" % (m, methods.count(m)) for m in sorted(set(methods))))
    # Three calls of the page and eight completion notices.
    c.check("services_were_asked", len([m for m in methods if m in ("GetCapabilities", "Notify")]) >= 11
            and "ShowFolders" in methods, repr(methods))
    before = memory(env.program.pid)

    got = W.wait_report(env, W.by_page("answers"), 150)
    if not c.check("answers_reported", got is not None, "the answers were never reported"):
        return
    after = memory(env.program.pid)
    a = got["data"]
    measure("UI process memory: peak %.0f MiB before the 800 MB error answer, peak %.0f MiB after "
            "(RSS now %.0f MiB); the server sent %.1f MiB before the program hung up"
            % (before["VmHWM"], after["VmHWM"], after["VmRSS"], huge_sent[0] / 1048576))
    big = a.get("big") or {}
    c.check("huge_error_answer_ends_with_the_status", big.get("state") == "err"
            and big.get("err") == "Máy chủ báo lỗi 500.", repr(big))
    c.check("huge_error_answer_not_fetched_whole", huge_sent[0] < HUGE, "%d bytes sent" % huge_sent[0])
    c.check("memory_bounded_with_a_huge_answer", after["VmHWM"] - before["VmHWM"] < 64,
            "peak %.0f -> %.0f MiB" % (before["VmHWM"], after["VmHWM"]))
    cafe = a.get("cafe") or {}
    c.check("windows_1252_error_decoded", cafe.get("state") == "err" and cafe.get("err") == "café “été”",
            repr(cafe))


case_services.before_start = start_hung_desktop


def cases(harness):
    global H
    H = harness
    return {
        "services": (case_services, "200", "velaro", W.page("services.html")),
    }
