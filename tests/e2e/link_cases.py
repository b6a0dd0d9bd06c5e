"""End-to-end cases for sign-in links of the tarvik: scheme: a launch with the
link, a later launch with the boot page still waiting, a later launch over a
site page, a page's own link, and `gio open` through the scheme registration of the installed
program. The harness imports this and adds cases(harness) to its CASES."""

import filecmp
import os
import subprocess
import time
import urllib.parse

H = None  # the harness module, set by cases()
W = None  # window_cases, for its window helpers

CODE = "0123456789abcdef0123456789abcdef"


def login_path(code):
    return "/api.php?applogin=%s&desk=1" % code


def wait_request(env, path, seconds):
    log = env.log
    return log.wait_for(lambda: next((r for r in log.requests if r["path"] == path), None),
                        time.monotonic() + seconds)


def second_launch(env, c, args, name="second"):
    """A second copy with args; checks it exits 0 and never shows a window of its own
    (the screen keeps one "Velaro" window all along). Gives the time it started."""
    log2 = open(os.path.join(env.out, "%s-%s.log" % (env.case, name)), "w")
    t0 = time.monotonic()
    proc = H.start_velaro(env.binary, env.display, env.home, log2, args)
    mains = []
    while proc.poll() is None and time.monotonic() - t0 < 20:
        mains.append(len(W.named(W.toplevels(env), "Velaro")))
        time.sleep(0.1)
    if proc.poll() is None:
        H.stop_process(proc, group=True)
    log2.close()
    c.check("%s_copy_exits_0" % name, proc.returncode == 0, "exit %r" % proc.returncode)
    time.sleep(1)  # time for a stray window to appear
    mains.append(len(W.named(W.toplevels(env), "Velaro")))
    c.check("%s_leaves_one_main_window" % name, all(n == 1 for n in mains),
            "main windows seen: %r" % sorted(set(mains)))
    return t0


def case_link_boot(env, c):
    """The boot page waits on a server that does not answer yet."""
    log = env.log
    syns = lambda: list(log.syns)  # noqa: E731
    first = H.wait_attempts(env, syns, 1, time.monotonic() + 45)
    if not c.check("boot_page_tried_the_server", bool(first), "no attempt to reach the server"):
        return
    time.sleep(2.5)  # the first run has failed; its countdown runs
    t0 = second_launch(env, c, ("tarvik://auth?code=" + CODE,))

    # The boot hook starts a new run at once and stops the countdown, so its run follows the
    # run before it sooner than any countdown could (never under 9.5 s), however late the
    # hand-over comes on a busy machine.
    def hook_run():
        runs = H.attempts(syns(), gap=0.2)
        return next((b for a, b in zip(runs, runs[1:]) if b > t0 and b - a < 9.5), None)

    hooked = log.wait_for(hook_run, time.monotonic() + 30)
    c.check("boot_hook_started_a_run", hooked is not None,
            "second copy at %.1f s, SYNs at %r s" % (t0 - first[0], [round(t - first[0], 1) for t in syns()]))
    env.site.start_https()
    got = wait_request(env, login_path(CODE), 40)
    c.check("next_run_lands_on_the_login_address", got is not None,
            "requests: %r" % [r["path"] for r in log.requests])
    if got:
        pages = [r["path"] for r in log.requests if r["path"] != "/desktop/version.json" and r["t"] <= got["t"]]
        c.check("stored_target_replaces_the_default", pages == [login_path(CODE)], repr(pages))


def case_link_launch(env, c):
    """Started with the link: it waits for the boot page, whose first run opens it."""
    got = wait_request(env, login_path(CODE), 60)
    c.check("first_run_lands_on_the_login_address", got is not None,
            "requests: %r" % [r["path"] for r in env.log.requests])
    if got:
        pages = [r["path"] for r in env.log.requests if r["path"] != "/desktop/version.json" and r["t"] <= got["t"]]
        c.check("stored_target_replaces_the_default", pages == [login_path(CODE)], repr(pages))
    time.sleep(1)
    c.check("one_main_window", len(W.named(W.toplevels(env), "Velaro")) == 1,
            repr([w["name"] for w in W.toplevels(env)]))


def case_link_site(env, c):
    log = env.log
    page = W.wait_report(env, W.by_page("link"), 60)
    if not c.check("site_page_showing", page is not None, "the site page never reported"):
        return
    t0 = second_launch(env, c, ("tarvik://auth?code=" + CODE,))
    got = wait_request(env, login_path(CODE), 10)
    c.check("main_goes_to_the_login_address", got is not None,
            "requests: %r" % [r["path"] for r in log.requests])
    if got:
        print("INFO link_site/navigated_after: %.1f s" % (got["t"] - t0), flush=True)
    # A bad code goes to the site's sign-in error page, the message encoded.
    second_launch(env, c, ("tarvik://auth?code=" + CODE.upper(),), "bad_code")
    bad = log.wait_for(lambda: next((r for r in log.requests if r["path"].startswith("/desktop/?glogin=err&gm=")),
                                    None), time.monotonic() + 10)
    if c.check("bad_code_goes_to_the_error_page", bad is not None,
               "requests: %r" % [r["path"] for r in log.requests]):
        # The web view may decode unreserved characters ("%2E" as "."); the text must survive.
        gm = urllib.parse.parse_qs(bad["path"].split("?", 1)[1]).get("gm")
        c.check("error_message_fixed_text",
                gm == ["Mã đăng nhập không hợp lệ. Hãy bấm “Đăng nhập bằng Google” lại."], repr(gm))
        c.check("error_message_spaces_as_%20", "+" not in bad["path"] and "%20" in bad["path"], bad["path"])
    secret = [n for n in os.listdir(env.out) if n.startswith(env.case) and n.endswith(".log")]
    leaked = [n for n in secret if CODE in open(os.path.join(env.out, n), errors="replace").read()]
    c.check("code_never_logged", not leaked, repr(leaked))


def case_link_page(env, c):
    log = env.log
    start = W.wait_report(env, W.by_page("selflink", step="start"), 60)
    if not c.check("page_started", start is not None, "the page never reported"):
        return
    after = W.wait_report(env, W.by_page("selflink", step="after_open"), 15)
    if c.check("page_followed_its_link", after is not None, "no report after the link"):
        a = after["data"]
        c.check("link_never_loaded", a.get("born") == start["data"].get("born")
                and a.get("href") == "https://%s/desktop/" % H.SITE_HOST, repr(a))
    code = "fedcba9876543210fedcba9876543210"
    got = wait_request(env, login_path(code), 15)
    c.check("sign_in_link_handled", got is not None, "requests: %r" % [r["path"] for r in log.requests])
    c.check("one_main_window", len(W.named(W.toplevels(env), "Velaro")) == 1,
            repr([w["name"] for w in W.toplevels(env)]))


def case_link_gio(env, c):
    """The installed program registers its scheme at start; `gio open` under the
    same XDG folders starts a copy that hands the link to the running one."""
    page = W.wait_report(env, W.by_page("link"), 60)
    if not c.check("site_page_showing", page is not None, "the site page never reported"):
        return
    prefix = os.path.dirname(os.path.dirname(env.binary))
    entry = os.path.join(env.home, "data", "applications", "vn.velaro.desktop.desktop")
    installed = os.path.join(prefix, "share", "applications", "vn.velaro.desktop.desktop")
    c.check("user_entry_is_the_installed_one", os.path.isfile(entry) and os.path.isfile(installed)
            and filecmp.cmp(entry, installed, shallow=False),
            "%s vs %s" % (entry, installed))
    for size in ("32x32", "128x128", "256x256"):
        icon = os.path.join(prefix, "share", "icons", "hicolor", size, "apps", "vn.velaro.desktop.png")
        c.check("icon_installed_%s" % size, os.path.isfile(icon), icon)
    try:
        with open(os.path.join(env.home, "config", "mimeapps.list")) as f:
            mimeapps = f.read()
    except OSError as e:
        mimeapps = repr(e)
    c.check("default_handler_set", "x-scheme-handler/tarvik=vn.velaro.desktop.desktop;" in mimeapps, mimeapps)

    code = "00112233445566778899aabbccddeeff"
    genv = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": env.home, "DISPLAY": env.display.name,
        "XDG_CONFIG_HOME": os.path.join(env.home, "config"), "XDG_DATA_HOME": os.path.join(env.home, "data"),
        "XDG_DATA_DIRS": os.path.join(env.home, "no-system-data"),
        "XDG_CONFIG_DIRS": os.path.join(env.home, "no-system-config"),
        "XDG_RUNTIME_DIR": os.path.join(env.home, "runtime"), "LANG": "C.UTF-8",
    }
    opened = subprocess.run(["gio", "open", "tarvik://auth?code=" + code], env=genv, cwd=env.home,
                            capture_output=True, text=True, timeout=30)
    c.check("gio_open_exits_0", opened.returncode == 0, opened.stderr.strip())
    got = wait_request(env, login_path(code), 20)
    c.check("link_reaches_the_running_instance", got is not None,
            "requests: %r" % [r["path"] for r in env.log.requests])
    time.sleep(1)
    c.check("one_main_window", len(W.named(W.toplevels(env), "Velaro")) == 1,
            repr([w["name"] for w in W.toplevels(env)]))


def cases(harness):
    global H, W
    H = harness
    import window_cases
    W = window_cases
    W.H = harness
    return {
        "link_boot": (case_link_boot, "later", "velaro"),
        "link_launch": (case_link_launch, "200", "velaro", None, ("tarvik://auth?code=" + CODE,)),
        "link_site": (case_link_site, "200", "velaro", W.page("link.html")),
        "link_page": (case_link_page, "200", "velaro", W.page("selflink.html")),
        "link_gio": (case_link_gio, "200", "installed", W.page("link.html")),
    }
