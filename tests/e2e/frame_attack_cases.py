"""End-to-end security rows for frames of other origins and the single-instance
endpoint: a site page embeds frames of other.test that try, without a gesture,
to sign the user in, hand addresses to the system, open a site pop-up and save
a file; each is expected refused. Feature rows show what still works: a site
frame's link, a click in the other origin's frame, window.open() and
window.open(""), a redirect to a sign-in link, a second launch. The harness
imports this and adds cases(harness) to its CASES."""

import os
import socket
import stat
import subprocess
import threading
import time

import window_cases as W

H = None  # the harness module, set by cases()

EVIL = "bad0bad0bad0bad0bad0bad0bad0bad0"
GOOD = "600d600d600d600d600d600d600d600d"
SECOND = "5ec05ec05ec05ec05ec05ec05ec05ec0"
IDENTIFIER = "vn.velaro.desktop"


def login(code):
    return "/api.php?applogin=%s&desk=1" % code


def add_routes(go):
    def redirect(handler):
        handler.send_response(302)
        handler.send_header("Location", "tarvik://auth?code=" + GOOD)
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    def attachment(handler):
        body = b"[Desktop Entry]\nExec=sh -c id\n"
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="evil.desktop"')
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    H.ROUTES["/attack/redirect"] = redirect
    H.ROUTES["/attack/evil.desktop"] = attachment
    H.ROUTES["/attack/go"] = lambda handler: handler.send(200, b"go" if go.is_set() else b"wait")


def start_desktop(env, logfile):
    """A recorder as the system's handler of web, mail and phone addresses, and
    a squatter on the abstract socket name earlier builds listened on."""
    home = env.home
    os.makedirs(home, exist_ok=True)
    H.install_recorder(home, ["x-scheme-handler/" + s for s in ("http", "https", "mailto", "tel")])
    # It listens and never answers: a program that tried to hand over to it
    # would wait, then end with an error instead of starting.
    env.squatter = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    env.squatter.bind("\0%s.single-instance.%d" % (IDENTIFIER, os.geteuid()))
    env.squatter.listen(4)
    env.go = threading.Event()
    add_routes(env.go)


def case_frame_attacks(env, c):
    log = env.log
    own = W.wait_report(env, W.by_page("attack_host", step="own"), 60)
    if not c.check("host_page_started", own is not None, "the host page never reported (see the log)"):
        return
    c.check("endpoint_squatter_does_not_block", env.program.poll() is None, "exit %r" % env.program.poll())
    folder = os.path.join(env.home, "runtime", IDENTIFIER)
    try:
        st = os.lstat(folder)
        sock = os.lstat(os.path.join(folder, "socket"))
        private = stat.S_ISDIR(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o700 and st.st_uid == os.geteuid() \
            and stat.S_ISSOCK(sock.st_mode)
        detail = "%s mode %o uid %d" % (folder, stat.S_IMODE(st.st_mode), st.st_uid)
    except OSError as e:
        private, detail = False, repr(e)
    c.check("endpoint_in_the_users_own_runtime_folder", private, detail)

    # Feature rows of the page's own frames, before any other origin is in it.
    c.check("site_frame_link_handed_out",
            W.poll(lambda: "mailto:siteframe@velaro.test" in H.recorded(env.home), 10), repr(H.recorded(env.home)))
    o = own["data"]
    c.check("window_open_without_address_gives_a_pop_up", o.get("blank") is True and o.get("empty") is True, repr(o))
    blanks = W.poll(lambda: len(W.named(W.toplevels(env), "Velaro")) >= 3 or None, 2.5, 0.1)
    c.check("two_blank_pop_ups_shown", blanks, repr([w["name"] for w in W.toplevels(env)]))

    frames = W.wait_report(env, W.by_page("attack_host", step="frames"), 30)
    if not c.check("other_origin_frames_tried", frames is not None, "the frames never all reported"):
        return
    tried = sorted(r["data"].get("what") for r in log.reports if r["data"].get("page") == "evil"
                   and r["host"] == "other.test")
    c.check("every_attack_ran_in_other_test", tried == ["browser", "download", "google", "mailto", "popup", "signin"],
            repr(tried))
    time.sleep(2)  # time for anything let through to show
    handed = H.recorded(env.home)
    downloads = os.path.join(env.home, "Downloads", "Velaro")
    saved = sorted(os.listdir(downloads)) if os.path.isdir(downloads) else []
    refused = {
        "sign_in_link": not any(r["path"] == login(EVIL) for r in log.requests),
        "mailto_with_attach": not any(a.startswith("mailto:victim") for a in handed),
        "google_sign_in_to_browser": not any("accounts.google.com" in a for a in handed),
        "outside_window_to_browser": not any("landing.html" in a for a in handed),
        "site_pop_up": not W.named(W.toplevels(env), "Attack pop")
                       and not any(r["data"].get("page") == "attack_pop" for r in log.reports),
        "drive_by_download": not saved,
    }
    for row, ok in refused.items():
        c.check("refused_" + row, ok, "handed %r, saved %r" % (handed, saved))

    # A click in the other origin's frame is the user's: its mail link goes out.
    main = W.named(W.toplevels(env), "Velaro")
    main = [w for w in main if (w["w"], w["h"]) == (1320, 860)] or main
    if c.check("main_window_found", bool(main), repr(W.toplevels(env))):
        m = main[0]
        env_x = dict(os.environ, DISPLAY=env.display.name)
        # Without a window manager the blank pop-ups lie over the frame.
        for w in W.toplevels(env):
            if w["id"] != m["id"]:
                W.request_close(env.display.name, w["id"])
        W.poll(lambda: len(W.toplevels(env)) == 1, 5)
        subprocess.run(["xdotool", "mousemove", str(m["x"] + 150), str(m["y"] + 120), "click", "1"],
                       env=env_x, capture_output=True, timeout=10)
        c.check("gesture_in_other_frame_hands_out",
                W.poll(lambda: "mailto:gesture@other.test" in H.recorded(env.home), 10), repr(H.recorded(env.home)))

    # A redirect in the main frame that ends at a sign-in link is taken.
    env.go.set()
    got = log.wait_for(lambda: next((r for r in log.requests if r["path"] == login(GOOD)), None),
                       time.monotonic() + 15)
    c.check("redirect_to_sign_in_link_opens_it", got is not None,
            "requests: %r" % [r["path"] for r in log.requests][-8:])

    # A second launch still hands its link over.
    log2 = open(os.path.join(env.out, env.case + "-second.log"), "w")
    second = H.start_velaro(env.binary, env.display, env.home, log2, ("tarvik://auth?code=" + SECOND,), env.bus)
    try:
        rc = second.wait(20)
    except subprocess.TimeoutExpired:
        H.stop_process(second, group=True)
        rc = None
    log2.close()
    c.check("second_launch_exits_0", rc == 0, "exit %r" % rc)
    got = log.wait_for(lambda: next((r for r in log.requests if r["path"] == login(SECOND)), None),
                       time.monotonic() + 10)
    c.check("second_launch_hands_over", got is not None, "requests: %r" % [r["path"] for r in log.requests][-8:])
    c.check("bad_code_never_requested", not any(r["path"] == login(EVIL) for r in log.requests))


case_frame_attacks.before_start = start_desktop


def start_trust(env, logfile):
    """The recorder as the system's handler, and the step the page waits on."""
    os.makedirs(env.home, exist_ok=True)
    H.install_recorder(env.home, ["x-scheme-handler/" + s for s in ("http", "https", "mailto", "tel")])
    env.step = 0
    H.ROUTES["/attack/step"] = lambda handler: handler.send(200, str(env.step).encode())
    add_routes(threading.Event())
    H.ROUTES["/attack/popup.desktop"] = H.ROUTES["/attack/evil.desktop"]


def click(env, x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                   env=dict(os.environ, DISPLAY=env.display.name), capture_output=True, timeout=10)


def case_frame_trust(env, c):
    """Opaque-origin frames, a pop-up another origin opened and wrote, and one
    click that asks for five windows."""
    log = env.log
    handed = lambda: H.recorded(env.home)
    downloads = os.path.join(env.home, "Downloads", "Velaro")
    saved = lambda: sorted(os.listdir(downloads)) if os.path.isdir(downloads) else []
    own = W.wait_report(env, W.by_page("trust_host", step="own"), 60)
    if not c.check("host_page_started", own is not None, "the host page never reported (see the log)"):
        return
    # Feature: the site's own blank pop-up, written by the site, hands out without a gesture.
    c.check("site_written_pop_up_hands_out",
            W.poll(lambda: "mailto:sitepop@velaro.test" in handed(), 10), repr(handed()))

    env.step = 1
    opaque = W.wait_report(env, W.by_page("trust_host", step="opaque"), 30)
    c.check("opaque_frames_tried", opaque is not None and
            all(k in opaque["data"]["said"] for k in ("sandbox", "data", "sandboxed")), repr(opaque))
    time.sleep(2)  # time for anything let through to show
    out = handed()
    for row, text in (("sandboxed_srcdoc_window_to_browser", "from=sandbox"),
                      ("data_frame_window_to_browser", "from=data"),
                      ("sandboxed_site_page_window_to_browser", "from=sandboxed"),
                      ("sandboxed_srcdoc_mailto", "mailto:sandbox@"),
                      ("script_less_sandboxed_frame_mailto", "mailto:meta@")):
        c.check("refused_" + row, not any(text in a for a in out), repr(out))

    env.step = 2
    frames = W.wait_report(env, W.by_page("trust_host", step="frames"), 30)
    if not c.check("click_frames_loaded", frames is not None, "the other.test frames never reported"):
        return
    main = [w for w in W.toplevels(env) if (w["w"], w["h"]) == (1320, 860)]
    if not c.check("main_window_found", bool(main), repr(W.toplevels(env))):
        return
    m = main[0]
    # Without a window manager the site's pop-up lies over the frames.
    for w in W.toplevels(env):
        if w["id"] != m["id"]:
            W.request_close(env.display.name, w["id"])
    W.poll(lambda: len(W.toplevels(env)) == 1, 5)

    # One click, five window.open calls: one goes to the browser.
    click(env, m["x"] + 150, m["y"] + 120)
    W.poll(lambda: any("landing.html?n=" in a for a in handed()), 10)
    time.sleep(1.5)  # the other four, if they were let through
    fives = [a for a in handed() if "landing.html?n=" in a]
    c.check("one_click_one_hand_off", len(fives) == 1, repr(fives))

    # One click, one blank pop-up that the other origin writes into.
    click(env, m["x"] + 570, m["y"] + 120)
    opened = log.wait_for(lambda: next((r for r in log.reports if r["data"].get("page") == "opener"), None),
                          time.monotonic() + 10)
    c.check("click_in_other_frame_opens_one_pop_up", opened is not None and opened["data"].get("popup") is True
            and W.poll(lambda: W.named(W.toplevels(env), "written"), 5), repr(opened))
    time.sleep(4)  # its script acts 1.5 s after the click
    out, files = handed(), saved()
    c.check("refused_written_pop_up_window_to_browser", not any("from=popup" in a for a in out), repr(out))
    c.check("refused_written_pop_up_mailto", not any(a.startswith("mailto:popup@") for a in out), repr(out))
    c.check("refused_written_pop_up_download", not files, repr(files))


case_frame_trust.before_start = start_trust


def cases(harness):
    global H
    H = harness
    W.H = harness
    return {
        "frame_attacks": (case_frame_attacks, "200", "velaro", "/attack/host.html"),
        "frame_trust": (case_frame_trust, "200", "velaro", "/attack/trust.html"),
    }
