"""End-to-end cases for the commands that reach the desktop: info, notify,
set_badge, open_path, open_window, open_external and pick_folder. The desktop's
services run on the case's own session bus: python3-dbusmock's notification
daemon, the harness's file-manager mock, a monitor of the launcher
entry's signal, a recorder as the handler of web addresses, and the folder
picker answered with keystrokes. The harness imports this and adds cases(harness)."""

import os
import re
import subprocess
import time
import urllib.parse

import file_manager_mock
import window_cases as W

H = None  # the harness module, set by cases()

PICKER_TITLE = "Chọn thư mục lưu tệp tải về"
NOTIFY = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications")


def mock_calls(address, name, path, method):
    import dbus
    bus = dbus.bus.BusConnection(address)
    try:
        mock = dbus.Interface(bus.get_object(name, path), "org.freedesktop.DBus.Mock")
        return [list(args) for _, args in mock.GetMethodCalls(method)]
    finally:
        bus.close()


def start_desktop(env, logfile):
    """The session bus and the desktop's services, before the program starts."""
    home = env.home
    os.makedirs(os.path.join(home, "Downloads", "Velaro"), exist_ok=True)
    with open(os.path.join(home, "Downloads", "Velaro", "ảnh 1.jpg"), "wb") as f:
        f.write(b"jpeg")
    os.makedirs(os.path.join(home, "picked folder"), exist_ok=True)

    # Web addresses the program hands to the system are recorded.
    H.install_recorder(home, ("x-scheme-handler/http", "x-scheme-handler/https"))

    env.bus = H.session_bus(logfile)
    subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                     env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=env.bus), stdout=logfile, stderr=logfile)
    env.monitor = os.path.join(home, "launcher-signals.txt")
    subprocess.Popen(["dbus-monitor", "--address", env.bus,
                      "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"],
                     stdout=open(env.monitor, "w"), stderr=logfile)
    if not W.poll(lambda: H.bus_has(env.bus, NOTIFY[0]), 15):
        raise RuntimeError("%s did not come up on the bus" % NOTIFY[0])


BADGE = re.compile(r'member=Update\s+string "([^"]*)"\s+array \[(.*?)\n\s*\]', re.S)


def launcher_updates(path):
    """(application URI, count, count-visible) of every Update signal seen."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = []
    for uri, body in BADGE.findall(text):
        count = re.search(r'string "count"\s+variant\s+int64 (-?\d+)', body)
        visible = re.search(r'string "count-visible"\s+variant\s+boolean (true|false)', body)
        found.append((uri, int(count.group(1)) if count else None,
                      visible.group(1) == "true" if visible else None))
    return found


def file_uri(path):
    return "file://" + urllib.parse.quote(path)


def os_release_name():
    for path in ("/etc/os-release", "/usr/lib/os-release"):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("PRETTY_NAME="):
                        return line.split("=", 1)[1].strip().strip('"')
            return None
        except OSError:
            continue
    return None


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=env.display.name),
                   check=True, capture_output=True, timeout=20)


def case_commands(env, c):
    got = W.wait_report(env, W.by_page("commands"), 60)
    if not c.check("commands_page_reported", got is not None, "the commands page never reported"):
        return
    d = got["data"]
    home = env.home
    folder = os.path.join(home, "Downloads", "Velaro")

    info = d.get("info", {})
    v = info.get("value") or {}
    c.check("info_keys_in_byte_order", list(v) == ["app", "arch", "dl_dir", "engine", "ext_login", "os",
                                                   "os_name", "webview"], repr(info))
    c.check("info_values", v.get("app") == "2.0.0" and v.get("os") == "linux" and v.get("arch") == os.uname().machine
            and v.get("ext_login") is True and v.get("dl_dir") == folder and v.get("engine") == "gtk", repr(v))
    c.check("info_system_name", v.get("os_name") == (os_release_name() or "Linux " + os.uname().release),
            repr(v.get("os_name")))
    c.check("info_webview_version", re.fullmatch(r"\d+\.\d+\.\d+", str(v.get("webview"))) is not None,
            repr(v.get("webview")))

    c.check("notify_answered", d.get("notify") == {"ok": True, "value": True}, repr(d.get("notify")))
    calls = mock_calls(env.bus, NOTIFY[0], NOTIFY[1], "Notify")
    if c.check("notify_reached_the_service", len(calls) == 1, "%d Notify calls" % len(calls)):
        app_name, _, _, summary, body = [str(x) for x in calls[0][:5]]
        c.check("notify_title_cut_to_100", summary == "Ả" * 100, "%d characters" % len(summary))
        c.check("notify_body_cut_to_400", body == "ư" * 400, "%d characters" % len(body))
        c.check("notify_from_velaro", app_name == "Velaro", repr(app_name))

    c.check("badge_answered", d.get("badge") == [{"ok": True, "value": True}] * 3, repr(d.get("badge")))
    updates = W.poll(lambda: (lambda u: u if len(u) >= 3 else None)(launcher_updates(env.monitor)), 5) \
        or launcher_updates(env.monitor)
    uri = "application://vn.velaro.desktop.desktop"
    c.check("badge_signals", updates == [(uri, 99999, True), (uri, 5, True), (uri, 0, False)], repr(updates))

    c.check("open_file_answered", d.get("open_file") == {"ok": True, "value": True}, repr(d.get("open_file")))
    c.check("open_folder_answered", d.get("open_folder") == {"ok": True, "value": True}, repr(d.get("open_folder")))
    refusal = {"ok": False, "error": "Chỉ mở được thư mục tải về của Velaro."}
    c.check("open_outside_refused", d.get("open_outside") == refusal, repr(d.get("open_outside")))
    c.check("open_parent_steps_refused", d.get("open_dots") == refusal, repr(d.get("open_dots")))
    items = file_manager_mock.shown_uris(env.bus, "ShowItems")
    folders = file_manager_mock.shown_uris(env.bus, "ShowFolders")
    c.check("file_revealed_by_the_file_manager", items == [[file_uri(os.path.join(folder, "ảnh 1.jpg"))]],
            repr(items))
    c.check("folder_opened_by_the_file_manager", folders == [[file_uri(folder)]], repr(folders))

    c.check("site_window_answered", d.get("window_site") == {"ok": True, "value": True}, repr(d.get("window_site")))
    pop = W.wait_report(env, W.by_page("pop", n="w"), 30)
    if c.check("site_window_reported", pop is not None, "the window never reported"):
        p = pop["data"]
        c.check("site_window_has_bridge", p.get("fired") == 1 and p.get("keys") == 13
                and p.get("settings", {}).get("ok") is True, repr(p))
        c.check("site_window_inner_size", p.get("size") == [1240, 820], repr(p.get("size")))
    c.check("other_host_answered", d.get("window_other") == {"ok": True, "value": True},
            repr(d.get("window_other")))
    handed = W.poll(lambda: H.recorded(home), 5)
    c.check("other_host_to_the_system", handed == ["https://other.test/win/bare.html"], repr(handed))
    wins = W.poll(lambda: (lambda w: w if W.named(w, "Pop w") else None)(W.toplevels(env)), 10) or W.toplevels(env)
    # The page opens the picker next; it may be up already.
    c.check("windows_main_and_site_window",
            sorted(w["name"] for w in wins if w["name"] != PICKER_TITLE) == ["Pop w", "Velaro"],
            repr([(w["name"], w["w"], w["h"]) for w in wins]))
    other = [r for r in env.log.requests if r["host"] == "other.test"]
    c.check("other_host_not_loaded", not other, repr([r["path"] for r in other]))

    answers = {"choose": os.path.join(home, "picked folder"), "cancel": ""}
    for round_ in ("choose", "cancel"):
        picking = W.wait_report(env, W.by_page("picking", round=round_), 20)
        if not c.check("picker_%s_opened" % round_, picking is not None, "no report while picking"):
            return
        c.check("page_answered_while_picker_%s_open" % round_,
                picking["data"].get("meanwhile", {}).get("ok") is True, repr(picking["data"]))
        dialog = W.poll(lambda: W.named(W.toplevels(env), PICKER_TITLE), 15)
        if not c.check("picker_%s_dialog_shown" % round_, bool(dialog),
                       repr([w["name"] for w in W.toplevels(env)])):
            return
        wid = dialog[0]["id"]
        time.sleep(1)  # the dialog lists its folder before it takes keys
        env.display.shot(os.path.join(env.out, "commands-picker-%s.png" % round_))
        xdotool(env, "windowfocus", wid)
        if round_ == "choose":
            xdotool(env, "key", "--window", wid, "ctrl+l")
            time.sleep(0.3)
            xdotool(env, "type", "--delay", "15", answers[round_] + "/")
            time.sleep(0.3)
            xdotool(env, "key", "Return")
        else:
            xdotool(env, "key", "Escape")
        picked = W.wait_report(env, W.by_page("picked", round=round_), 15)
        if c.check("picker_%s_replied" % round_, picked is not None, "no reply from pick_folder"):
            c.check("picker_%s_reply" % round_, picked["data"].get("reply") == {"ok": True, "value": answers[round_]},
                    repr(picked["data"].get("reply")))


case_commands.before_start = start_desktop


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


def case_pick_many(env, c):
    """A hundred pick_folder calls at once: one dialog, no thread held, so
    settings_get and download answer meanwhile; closing it answers them all."""
    import download_cases as D
    for tag in ("none", "waiting"):
        H.ROUTES["/files/pick-%s.bin" % tag] = D.serve(b"pick\n" * 100, "application/octet-stream")
    got = W.wait_report(env, W.by_page("picking"), 90)
    if not c.check("page_reported_while_picking", got is not None, "the page never reported"):
        return
    d = got["data"]
    for tag in ("none", "waiting"):
        r = d.get(tag) or {}
        settings = r.get("settings") or []
        ms = [x["ms"] for x in settings if x.get("ok")]
        c.check("settings_get_answered_%s" % tag, len(ms) == 10, repr(settings[:3]))
        dl = r.get("download") or {}
        c.check("download_answered_%s" % tag, dl.get("ok") is True, repr(dl))
        print("MEASURE pick_folder calls %s: settings_get median %s ms, worst %s ms; download %s ms"
              % ("100 waiting" if tag == "waiting" else "none waiting",
                 "%.1f" % median(ms) if ms else "-", "%.1f" % max(ms) if ms else "-",
                 "%.1f" % dl["ms"] if "ms" in dl else "no answer"), flush=True)
    dialogs = W.poll(lambda: W.named(W.toplevels(env), PICKER_TITLE), 15)
    time.sleep(1)  # a stray second dialog would be up by now
    dialogs = W.named(W.toplevels(env), PICKER_TITLE)
    if not c.check("one_dialog_for_all_calls", len(dialogs) == 1,
                   repr([w["name"] for w in W.toplevels(env)])):
        return
    xdotool(env, "windowfocus", dialogs[0]["id"])
    xdotool(env, "key", "--window", dialogs[0]["id"], "Escape")
    picked = W.wait_report(env, W.by_page("picked"), 30)
    answers = (picked or {}).get("data", {}).get("answers")
    c.check("every_call_answered_by_the_one_dialog", answers == [{"ok": True, "value": ""}] * 100,
            repr(answers if answers is None else answers[:3]))


def cases(harness):
    global H
    H = harness
    return {
        "commands": (case_commands, "200", "velaro", W.page("commands.html")),
        "pick_many": (case_pick_many, "200", "velaro", W.page("pick-many.html")),
    }
