"""End-to-end cases for the page bridge, pop-up windows, settings and a second
launch. The harness imports this and adds cases(harness) to its CASES."""

import ctypes
import json
import os
import re
import subprocess
import time

H = None  # the harness module, set by cases()

API = ["info", "settings_get", "settings_set", "open_window", "open_external", "open_path", "notify",
       "download", "dl_status", "dl_reveal", "pick_folder", "set_badge", "print"]


def page(name):
    """A page of the site's win folder, for a case to serve at /desktop/."""
    return "/win/" + name


def wait_report(env, pred, seconds):
    log = env.log
    return log.wait_for(lambda: next((r for r in log.reports if pred(r["data"])), None),
                        time.monotonic() + seconds)


def by_page(name, **fields):
    return lambda d: d.get("page") == name and all(d.get(k) == v for k, v in fields.items())


# ---- the X display: no window manager, so top-level windows are the root's children ----

CHILD = re.compile(r'\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')


def toplevels(env):
    """The mapped top-level windows: dicts with id, name, w, h, x, y."""
    out = subprocess.run(["xwininfo", "-display", env.display.name, "-root", "-children"],
                         capture_output=True, text=True, errors="replace").stdout
    found = []
    for line in out.splitlines():
        m = CHILD.match(line)
        if not m or m.group(2) is None:
            continue
        info = subprocess.run(["xwininfo", "-display", env.display.name, "-id", m.group(1)],
                              capture_output=True, text=True, errors="replace").stdout
        if "Map State: IsViewable" not in info:
            continue
        found.append({"id": m.group(1), "name": m.group(2), "w": int(m.group(3)), "h": int(m.group(4)),
                      "x": int(m.group(5)), "y": int(m.group(6))})
    return found


def named(wins, name):
    return [w for w in wins if w["name"] == name]


def poll(fn, seconds, step=0.2):
    """Calls fn until it returns something truthy or the time is up; returns the last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = fn()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(display_name, window_id):
    """Sends WM_DELETE_WINDOW, as a window manager's close button would."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display_name.encode())
    if not d:
        raise RuntimeError("cannot open display " + display_name)
    ev = _XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(window_id, 16)
    ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    ev.xclient.l[1] = 0  # CurrentTime
    x.XSendEvent(d, int(window_id, 16), 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)


# ---- cases -----------------------------------------------------------------------------

def expected_bridge_calls():
    base = "https://%s" % H.SITE_HOST
    return [
        ("info", {}),
        ("settings_get", {}),
        ("settings_set", {"patch": {"theme": "dark"}}),
        ("settings_set", {"patch": {}}),
        ("settings_set", {"patch": {}}),
        ("settings_set", {"patch": [1, 2]}),
        ("open_window", {"url": base + "/win/pop.html?x=1#f", "title": "Velaro"}),
        ("open_window", {"url": "", "title": "0"}),
        ("open_window", {"url": "", "title": "Velaro"}),
        ("open_external", {"url": base + "/a%20b/c"}),
        ("open_path", {"path": "5"}),
        ("notify", {"title": "Velaro", "body": ""}),
        ("notify", {"title": "T", "body": ""}),
        ("download", {"url": base + "/desktop/f.jpg", "name": "n.jpg", "sub": ""}),
        ("download", {"url": "https://other.test/x", "name": "", "sub": "sub"}),
        ("dl_status", {}),
        ("dl_reveal", {"id": "5"}),
        ("pick_folder", {}),
        ("set_badge", {"n": 12}),
        ("set_badge", {"n": 3}),
        ("set_badge", {"n": 0}),
        ("set_badge", {"n": 99999}),
        ("set_badge", {"n": 7}),
        ("set_badge", {"n": 0}),
        ("set_badge", {"n": 0}),
        ("print_window", {}),
    ]


def case_bridge(env, c):
    got = wait_report(env, by_page("bridge"), 60)
    if not c.check("site_page_reported", got is not None, "the bridge page never reported"):
        return
    d = got["data"]
    c.check("ready_once_after_dom_content_loaded", d.get("seen") == ["DOMContentLoaded", "pywebviewready"],
            repr(d.get("seen")))
    ready = d.get("ready") or {}
    c.check("ready_is_plain_event_with_api_complete",
            ready == {"bubbles": False, "cancelable": False, "detail": False, "atReady": 13}, repr(ready))
    s = d.get("shape", {})
    c.check("api_has_thirteen_functions_in_order",
            s.get("keys") == API and s.get("types") == ["function"] * 13, repr(s.get("keys")))
    c.check("api_frozen", s.get("frozen") is True and s.get("kept") is True and s.get("noExtra") is True,
            repr(s))
    c.check("platform_and_token", re.fullmatch(r"[a-z]{1,16}", str(s.get("platform"))) is not None
            and s.get("token") == "" and s.get("marker") == 1, repr(s))

    swap = d.get("swap", {})
    # Not a check: what the page met when it tried to replace the interface.
    print("INFO bridge/interface_swap: %s" % json.dumps(swap, ensure_ascii=False), flush=True)
    c.check("no_call_threw", d.get("thrown") == [], repr(d.get("thrown")))
    calls = [(x.get("cmd"), x.get("args")) for x in d.get("calls", [])]
    want = expected_bridge_calls()
    c.check("calls_counted", len(calls) == len(want), "%d calls recorded, %d expected" % (len(calls), len(want)))
    for i, (call, expect) in enumerate(zip(calls, want)):
        c.check("call_%02d_%s" % (i, expect[0]), call == expect, "sent %r, expected %r" % (call, expect))

    bare = wait_report(env, by_page("bare"), 30)
    if c.check("other_host_reported", bare is not None, "the other.test page never reported"):
        b = bare["data"]
        c.check("other_host_has_no_bridge", bare["host"] == "other.test" and b.get("pywebview") == "undefined"
                and b.get("marker") == "undefined" and b.get("fired") == 0,
                "host %s: %r" % (bare["host"], b))


def case_bridge_boot(env, c):
    got = wait_report(env, by_page("boot-probe"), 45)
    if not c.check("probe_reported", got is not None, "the probe boot page never reported"):
        return
    d = got["data"]
    c.check("boot_page_has_no_bridge", d.get("pywebview") == "undefined" and d.get("marker") == "undefined"
            and d.get("fired") == 0, repr({k: d.get(k) for k in ("href", "pywebview", "marker", "fired")}))


def case_popup(env, c):
    opener = wait_report(env, by_page("opener"), 60)
    if not c.check("opener_reported", opener is not None, "the opener page never reported"):
        return
    o = opener["data"]
    c.check("site_pop_ups_returned", o.get("first") is True and o.get("sized") is True, repr(o))
    c.check("other_host_window_open_gives_nothing", o.get("outside") == "null", repr(o.get("outside")))
    pops = {n: wait_report(env, by_page("pop", n=n), 30) for n in ("1", "2")}
    site = "https://%s" % H.SITE_HOST
    for n, rep in pops.items():
        if not c.check("pop%s_reported" % n, rep is not None, "pop-up %s never reported" % n):
            continue
        p = rep["data"]
        c.check("pop%s_has_bridge" % n, p.get("fired") == 1 and p.get("keys") == 13
                and p.get("settings", {}).get("ok") is True, repr(p))
        c.check("pop%s_has_opener_cookie" % n, "vlsession=k7Qm2" in (p.get("cookie") or ""), repr(p.get("cookie")))
        c.check("pop%s_opener_is_the_page" % n, p.get("opener") == site + "/desktop/", repr(p.get("opener")))
        print("INFO popup/pop%s_session_storage: %r" % (n, p.get("session")), flush=True)
    if pops["1"]:
        c.check("pop1_default_inner_size", pops["1"]["data"].get("size") == [1100, 800],
                repr(pops["1"]["data"].get("size")))
    if pops["2"]:
        c.check("pop2_requested_inner_size", pops["2"]["data"].get("size") == [900, 600],
                repr(pops["2"]["data"].get("size")))

    # Titles follow the pages in pop-ups; main keeps its own.
    wins = poll(lambda: (lambda w: w if named(w, "Pop 1") and named(w, "Pop 2") else None)(toplevels(env)), 10) \
        or toplevels(env)
    names = sorted(w["name"] for w in wins)
    c.check("windows_main_and_two_pop_ups", names == ["Pop 1", "Pop 2", "Velaro"], repr(names))
    pop1 = named(wins, "Pop 1")
    pop2 = named(wins, "Pop 2")
    if pop1:
        c.check("pop1_window_size", (pop1[0]["w"], pop1[0]["h"]) == (1100, 800), repr(pop1[0]))
    if pop2:
        c.check("pop2_window_place", (pop2[0]["w"], pop2[0]["h"], pop2[0]["x"], pop2[0]["y"]) == (900, 600, 40, 30),
                repr(pop2[0]))
    env.display.shot(os.path.join(env.out, "popup-windows.png"))

    # Nothing of the other host loaded inside the program.
    time.sleep(1)
    other = [r for r in env.log.requests if r["host"] == "other.test"]
    c.check("other_host_not_loaded", not other, repr([r["path"] for r in other]))

    if not pop1:
        return
    wid = pop1[0]["id"]
    for step, want in enumerate(["Zweiter Titel", "Velaro", "Ảnh đẹp"]):
        rep = wait_report(env, by_page("pop_title", step=step), 15)
        if not c.check("title_step_%d_reported" % step, rep is not None, "no report of title step %d" % step):
            return
        name = None

        def current():
            nonlocal name
            w = toplevels(env)
            mine = [x for x in w if x["id"] == wid]
            name = mine[0]["name"] if mine else None
            return name == want and len(named(w, "Velaro")) == (2 if want == "Velaro" else 1)
        ok = poll(current, 2)
        c.check("pop1_title_step_%d" % step, ok, "pop-up named %r, expected %r; windows %r"
                % (name, want, sorted(x["name"] for x in toplevels(env))))


def case_settings(env, c):
    got = wait_report(env, by_page("settings"), 60)
    if not c.check("settings_page_reported", got is not None, "the settings page never reported"):
        return
    d = got["data"]
    reply = d.get("reply", {})
    c.check("reply_theme_dark", reply.get("ok") is True and reply.get("value", {}).get("theme") == "dark"
            and isinstance(reply["value"].get("dl_dir"), str) and reply["value"]["dl_dir"] != "", repr(reply))
    c.check("main_was_light", d.get("before") is False, repr(d.get("before")))
    c.check("main_turned_dark", d.get("after") is True, repr(d.get("after")))
    folder = os.path.join(env.home, "config", "vn.velaro.desktop")
    try:
        with open(os.path.join(folder, "settings.json"), "rb") as f:
            body = f.read()
    except OSError as e:
        body = repr(e).encode()
    c.check("settings_file_four_lines", body == b'{\n  "theme": "dark",\n  "dl_dir": ""\n}', repr(body))
    c.check("no_temporary_file_left", not os.path.exists(os.path.join(folder, "settings.json.tmp")))
    pop = wait_report(env, by_page("pop", n="1"), 30)
    if c.check("second_window_reported", pop is not None, "the pop-up never reported"):
        p = pop["data"]
        c.check("second_window_dark", p.get("dark") is True and p.get("settings", {}).get("theme") == "dark",
                repr(p))
        env.display.shot(os.path.join(env.out, "settings-dark.png"))


def case_second_launch(env, c):
    stay = wait_report(env, by_page("stay"), 60)
    pop = wait_report(env, by_page("pop", n="1"), 30)
    if not c.check("main_and_pop_up_ready", stay is not None and pop is not None, "stay %r, pop %r" % (stay, pop)):
        return
    wins = poll(lambda: (lambda w: w if named(w, "Pop 1") else None)(toplevels(env)), 10) or toplevels(env)
    c.check("one_main_one_pop_up", sorted(w["name"] for w in wins) == ["Pop 1", "Velaro"],
            repr([w["name"] for w in wins]))

    log2 = open(os.path.join(env.out, env.case + "-second.log"), "w")
    t0 = time.monotonic()
    second = H.start_velaro(env.binary, env.display, env.home, log2, ("tarvik://open",))
    seen = []
    while second.poll() is None and time.monotonic() - t0 < 20:
        seen.append(sorted(w["name"] for w in toplevels(env)))
        time.sleep(0.1)
    elapsed = time.monotonic() - t0
    if second.poll() is None:
        H.stop_process(second, group=True)
    log2.close()
    print("INFO second_launch/second_copy_ran: %.1f s" % elapsed, flush=True)
    c.check("second_copy_exits_0", second.returncode == 0, "exit %r after %.1f s" % (second.returncode, elapsed))
    seen.append(sorted(w["name"] for w in toplevels(env)))
    c.check("second_copy_shows_no_window", all(s == ["Pop 1", "Velaro"] for s in seen),
            repr([s for s in seen if s != ["Pop 1", "Velaro"]][:3]))
    main = named(toplevels(env), "Velaro")
    if not c.check("main_found", len(main) == 1, repr(main)):
        return
    env.exits = True
    request_close(env.display.name, main[0]["id"])
    try:
        rc = env.program.wait(15)
    except subprocess.TimeoutExpired:
        rc = None
    c.check("closing_main_exits_0", rc == 0, "exit status %r (pop-up still open)" % rc)


def cases(harness):
    global H
    H = harness
    return {
        "bridge": (case_bridge, "200", "velaro", page("bridge.html")),
        "bridge_boot": (case_bridge_boot, "200", "probe"),
        "popup": (case_popup, "200", "velaro", page("opener.html")),
        "settings": (case_settings, "200", "velaro", page("settings.html")),
        "second_launch": (case_second_launch, "200", "velaro", page("stay.html")),
    }
