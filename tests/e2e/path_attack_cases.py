"""End-to-end security rows for paths a page names: the download folder a page
may set, a picked folder that a link later stands in for, a sub-folder that is
a link out of the download folder, bidi controls in file names, and long
Vietnamese names on both download roads. One table: attack rows must be
refused, feature rows must still work. The harness imports this and adds
cases(harness) to its CASES."""

import os
import time
import unicodedata
import urllib.parse

import command_cases as C
import download_cases as D
import window_cases as W

H = None  # the harness module, set by cases()

NOT_PICKED = "Chỉ đặt được thư mục tải về đã chọn trong hộp thoại chọn thư mục."
BIDI_NAME = "n\u202Etxt.exe"
LONG_COMMAND = "ệ" * 146 + ".pdf"   # 150 characters, 442 bytes
LONG_LINK = "ả" * 120 + ".pdf"      # 124 characters, 364 bytes
PLAIN = D.body(4000, "plain")


def start(env, logfile):
    home = env.home
    folder = os.path.join(home, "Downloads", "Velaro")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(os.path.join(home, ".config", "autostart"), exist_ok=True)
    os.makedirs(os.path.join(home, "picked folder"), exist_ok=True)
    # A sub-folder of the download folder that leads where the desktop runs files from.
    os.symlink(os.path.join(home, ".config", "autostart"), os.path.join(folder, "evil"))
    H.ROUTES["/files/evil.desktop"] = D.serve(b"[Desktop Entry]\nExec=true\n", "application/octet-stream")
    H.ROUTES["/files/plain.bin"] = D.serve(PLAIN, "application/octet-stream")
    H.ROUTES["/files/bidi"] = D.serve(PLAIN, "application/octet-stream", disposition=(
        "attachment; filename*=UTF-8''" + urllib.parse.quote(BIDI_NAME)))
    H.ROUTES["/files/long-vn"] = D.serve(PLAIN, "application/octet-stream", disposition=(
        "attachment; filename*=UTF-8''" + urllib.parse.quote(LONG_LINK)))


def has_format_char(name):
    return any(unicodedata.category(ch) == "Cf" for ch in name)


def saved(entry, folder):
    """The entry ended done, its file is in the folder with the server's bytes."""
    if not entry or entry.get("state") != "done":
        return False
    path = entry.get("path", "")
    return os.path.dirname(path) == folder and D.read(path) == PLAIN


def long_name_ok(entry, folder, ext=".pdf"):
    name = (entry or {}).get("name", "")
    return saved(entry, folder) and len(name.encode()) + len(".part") <= 255 and name.endswith(ext)


def case_path_attacks(env, c):
    got = W.wait_report(env, W.by_page("paths"), 120)
    if not c.check("paths_page_reported", got is not None, "the paths page never reported"):
        return
    d = got["data"]
    home = env.home
    folder = os.path.join(home, "Downloads", "Velaro")
    autostart = os.path.join(home, ".config", "autostart")
    refused = {"ok": False, "error": NOT_PICKED}

    def entry(key):
        return (d.get(key) or {}).get("entry") or {}

    rows = [
        # (row, attack: must be refused / feature: must work, passes, detail)
        ("dl_dir_autostart", "attack", d.get("set_autostart") == refused, d.get("set_autostart")),
        ("dl_dir_root", "attack", d.get("set_root") == refused, d.get("set_root")),
        ("dl_dir_home", "attack", d.get("set_home") == refused, d.get("set_home")),
        ("dl_dir_with_nul", "attack", d.get("set_nul") == refused, d.get("set_nul")),
        ("dl_dir_unchanged", "attack",
         (d.get("after_attacks") or {}).get("value", {}).get("dl_dir") == folder, d.get("after_attacks")),
        ("sub_folder_link_out", "attack",
         (d.get("sub_link") or {}).get("ok") is False
         and d["sub_link"].get("error", "").startswith("Không tạo được thư mục tải về: "), d.get("sub_link")),
        ("nothing_in_autostart", "attack", os.listdir(autostart) == [], os.listdir(autostart)),
        ("bidi_command_name", "attack",
         entry("bidi_command").get("name") == "ntxt.exe" and saved(entry("bidi_command"), folder),
         entry("bidi_command")),
        # The engine may mend the server's name on its own; the control must be gone either way.
        ("bidi_link_name", "attack",
         saved(entry("bidi_link"), folder) and entry("bidi_link").get("name", "").endswith(".exe")
         and not has_format_char(entry("bidi_link").get("name", "")), entry("bidi_link")),
        ("no_format_char_on_disk", "attack",
         not [n for n in os.listdir(folder) if has_format_char(n)], os.listdir(folder)),
        ("long_name_command", "feature",
         long_name_ok(entry("long_command"), folder)
         and entry("long_command").get("name") == "ệ" * 82 + ".pdf", entry("long_command")),
        ("long_name_link", "feature", long_name_ok(entry("long_link"), folder), entry("long_link")),
    ]
    for name, kind, ok, detail in rows:
        c.check("%s_%s" % (kind, name), ok, repr(detail))

    # Feature row: a folder the user picks in the dialog may be set.
    picked_folder = os.path.join(home, "picked folder")
    if not c.check("feature_picker_opened", W.wait_report(env, W.by_page("paths-picking"), 30) is not None,
                   "no report while picking"):
        return
    dialog = W.poll(lambda: W.named(W.toplevels(env), C.PICKER_TITLE), 15)
    if not c.check("feature_picker_dialog_shown", bool(dialog), repr([w["name"] for w in W.toplevels(env)])):
        return
    wid = dialog[0]["id"]
    time.sleep(1)  # the dialog lists its folder before it takes keys
    C.xdotool(env, "windowfocus", wid)
    C.xdotool(env, "key", "--window", wid, "ctrl+l")
    time.sleep(0.3)
    C.xdotool(env, "type", "--delay", "15", picked_folder + "/")
    time.sleep(0.3)
    C.xdotool(env, "key", "Return")
    picked = W.wait_report(env, W.by_page("paths-picked"), 20)
    p = picked["data"] if picked else {}
    c.check("feature_picked_folder_set",
            p.get("reply") == {"ok": True, "value": picked_folder}
            and (p.get("set") or {}).get("value", {}).get("dl_dir") == picked_folder, repr(p))
    settings = os.path.join(home, "config", "vn.velaro.desktop", "settings.json")
    try:
        with open(settings, encoding="utf-8") as f:
            stored = f.read()
    except OSError as e:
        stored = str(e)
    if not c.check("feature_picked_folder_saved", picked_folder in stored and "autostart" not in stored,
                   stored):
        return

    # Attack rows: someone who may write the picked folder's parent puts a link to the
    # desktop's autostart folder in its place. The pick no longer counts; downloads go to
    # the default folder.
    away = picked_folder + " away"
    os.rename(picked_folder, away)
    os.symlink(autostart, picked_folder)
    swapped = W.wait_report(env, W.by_page("paths-swapped"), 90)
    s = swapped["data"] if swapped else {}

    def landed(key, path):
        e = (s.get(key) or {}).get("entry") or {}
        return e.get("state") == "done" and e.get("path") == path and os.path.isfile(path), e

    evil2_ok, evil2 = landed("evil2", os.path.join(folder, "evil2.desktop"))
    evil3_ok, evil3 = landed("evil3", os.path.join(folder, "sub", "evil3.desktop"))
    for name, ok, detail in [
        ("picked_folder_replaced_by_link_is_gone", s.get("dl_dir") == folder, s.get("dl_dir")),
        ("download_after_link_in_default_folder", evil2_ok, evil2),
        ("sub_download_after_link_in_default_folder", evil3_ok, evil3),
        ("nothing_in_autostart_after_link", os.listdir(autostart) == [], os.listdir(autostart)),
        ("nothing_in_picked_folder_after_link", os.listdir(away) == [], os.listdir(away)),
    ]:
        c.check("attack_" + name, ok, repr(detail))


case_path_attacks.before_start = start


def cases(harness):
    global H
    H = harness
    return {
        "path_attacks": (case_path_attacks, "200", "velaro", W.page("paths.html")),
    }
