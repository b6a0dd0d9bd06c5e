"""End-to-end cases for printing a composed document: the print window, its
title, when its print dialog opens, what it prints, the size limit, what its
page may call and what its relative addresses get. The harness imports this
and adds cases(harness) to its CASES."""

import glob
import os
import subprocess
import time

import window_cases as W

H = None  # the harness module, set by cases()

DIALOG = "Print"  # GTK's print dialog, untranslated under LANG=C.UTF-8
COMMANDS = ["boot_target", "check_server", "dl_reveal", "dl_status", "download", "info", "notify",
            "open_external", "open_path", "open_window", "pick_folder", "print_html", "print_window",
            "set_badge", "settings_get", "settings_set"]


def print_title(title):
    return "Bản in — " + title.strip()[:80]


def first_dialog(env, seconds):
    """Polls the screen for the print dialog; (time first seen, windows then) or (None, windows)."""
    deadline = time.monotonic() + seconds
    while True:
        wins = W.toplevels(env)
        t = time.monotonic()
        if W.named(wins, DIALOG) or t > deadline or env.log.gone():
            return (t if W.named(wins, DIALOG) else None), wins
        time.sleep(0.05)


def xdo(env, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=env.display.name),
                          capture_output=True, text=True)


def finished_pdf(path):
    with open(path, "rb") as f:
        f.seek(max(0, os.path.getsize(path) - 32))
        return f.read().rstrip().endswith(b"%%EOF")


def print_to_file(env, c, dialog_id):
    """Prints through the dialog as a user would: picks its one printer (the PDF
    file printer, nothing else being installed here) with a double click, which
    starts the job, and reads the file back."""
    pdfs = lambda: glob.glob(os.path.join(env.home, "**", "*.pdf"), recursive=True)
    for pdf in pdfs():
        os.remove(pdf)
    xdo(env, "mousemove", "--window", dialog_id, "80", "85", "click", "1")
    time.sleep(0.5)
    env.display.shot(os.path.join(env.out, "print-dialog-file-printer.png"))
    xdo(env, "mousemove", "--window", dialog_id, "80", "85", "click", "--repeat", "2", "1")
    found = W.poll(pdfs, 20)
    if not c.check("printed_to_a_file", bool(found), "no PDF under %s" % env.home):
        env.display.shot(os.path.join(env.out, env.case + "-after-print.png"))
        return None
    # The job may still be writing; a finished PDF ends with its end-of-file marker.
    W.poll(lambda: finished_pdf(found[0]), 10, 0.1)
    out = subprocess.run(["pdftotext", "-enc", "UTF-8", found[0], "-"], capture_output=True, text=True)
    return out.stdout


def case_print_late(env, c):
    got = W.wait_report(env, W.by_page("print-late"), 60)
    if not c.check("site_page_reported", got is not None, "the site page never reported"):
        return
    d = got["data"]
    c.check("print_html_replied_true", d.get("reply") == {"ok": True, "value": True}, repr(d.get("reply")))
    seen, wins = first_dialog(env, 30)
    served = [t for t, p in env.log.served if p == "/late/3000/a.png"]
    if not c.check("image_served", len(served) == 1, repr(env.log.served)):
        return
    if not c.check("print_dialog_opened", seen is not None, repr([w["name"] for w in wins])):
        env.display.shot(os.path.join(env.out, env.case + "-no-dialog.png"))
        return
    print("INFO print_late/dialog_after_image: %.2f s" % (seen - served[0]), flush=True)
    c.check("dialog_only_after_the_image", seen > served[0], "dialog %.2f s after the image" % (seen - served[0]))
    time.sleep(2)  # a second dialog would show by now
    wins = W.toplevels(env)
    want = print_title(d.get("title", ""))
    c.check("one_print_window_with_cut_title", len(W.named(wins, want)) == 1,
            "want %r; windows %r" % (want, [w["name"] for w in wins]))
    c.check("one_print_dialog", len(W.named(wins, DIALOG)) == 1, repr([w["name"] for w in wins]))
    env.display.shot(os.path.join(env.out, "print-dialog.png"))
    dialogs = W.named(wins, DIALOG)
    if len(dialogs) == 1:
        text = print_to_file(env, c, dialogs[0]["id"])
        if text is not None:
            c.check("printed_the_document", "VELARO PRINT CHECK 4711" in text and "250.000" in text, repr(text[:300]))


def case_print_stall(env, c):
    start = W.wait_report(env, W.by_page("print-doc-start"), 60)
    stall = W.wait_report(env, W.by_page("print-stall"), 5)
    if not c.check("document_ran", start is not None and stall is not None, "start %r, reply %r" % (start, stall)):
        return
    c.check("print_html_replied_true", stall["data"].get("reply") == {"ok": True, "value": True},
            repr(stall["data"].get("reply")))
    t0 = start["t"]
    seen, wins = first_dialog(env, 25)
    marker = W.wait_report(env, W.by_page("print-doc-marker"), 1)
    if not c.check("ready_marker_set", marker is not None, "the document never saw its ready marker"):
        return
    gap = marker["t"] - t0
    print("INFO print_stall/marker_after_script: %.2f s" % gap, flush=True)
    # The script's fallback: 10 s, then the marker 250 ms later.
    c.check("marker_at_the_fallback", 9.9 <= gap <= 10.75, "marker %.2f s after the script ran" % gap)
    if not c.check("print_dialog_opened", seen is not None, repr([w["name"] for w in wins])):
        return
    print("INFO print_stall/dialog_after_script: %.2f s (after the marker: %.2f s)" % (seen - t0, seen - marker["t"]),
          flush=True)
    c.check("dialog_after_the_marker", seen > marker["t"], "dialog %.2f s after the marker" % (seen - marker["t"]))
    printers = W.named(wins, "Bản in — Danh sách")
    if not c.check("print_window_open", len(printers) == 1, repr([w["name"] for w in wins])):
        return

    huge = W.wait_report(env, W.by_page("print-huge"), 90)
    if not c.check("oversized_document_answered", huge is not None, "no reply to the oversized document"):
        return
    print("INFO print_stall/oversized_call: %s ms" % huge["data"].get("ms"), flush=True)
    c.check("oversized_document_refused", huge["data"].get("reply") == {"ok": False, "error": "Nội dung in quá lớn."},
            repr(huge["data"].get("reply"))[:300])
    time.sleep(1)
    after = W.toplevels(env)
    c.check("print_window_stays", [w["id"] for w in W.named(after, "Bản in — Danh sách")] == [printers[0]["id"]],
            repr([(w["id"], w["name"]) for w in after]))
    c.check("no_second_dialog", len(W.named(after, DIALOG)) == 1, repr([w["name"] for w in after]))


def case_print_acl(env, c):
    got = W.wait_report(env, W.by_page("print-acl"), 60)
    if not c.check("site_page_reported", got is not None, "the site page never reported"):
        return
    c.check("print_html_replied_true", got["data"].get("reply") == {"ok": True, "value": True},
            repr(got["data"].get("reply")))
    for where in ("print", "main"):
        rep = W.wait_report(env, W.by_page("print-acl-doc", where=where), 40)
        if not c.check("%s_reported" % where, rep is not None, "the print page in %s never reported" % where):
            continue
        d = rep["data"]
        for name in COMMANDS:
            call = d.get("calls", {}).get(name, {})
            c.check("%s_refused_%s" % (where, name), H.refused_or_no_channel(call, name), repr(call))
        rel = d.get("rel", {})
        c.check("%s_relative_address_gets_the_page" % where,
                rel.get("status") == 200 and rel.get("type") == "text/html; charset=utf-8"
                and rel.get("cache") == "no-store" and rel.get("same") is True, repr(rel))
        if where == "print":
            c.check("print_window_has_no_bridge", d.get("bridge") == "undefined" and d.get("marker") == "undefined",
                    repr(d))
            print("INFO print_acl/print_page_channel: %s" % ("absent" if d["calls"]["info"].get("channel") is False
                                                            else "present, calls refused"), flush=True)


def cases(harness):
    global H
    H = harness
    return {
        "print_late": (case_print_late, "200", "velaro", "/print/late.html"),
        "print_stall": (case_print_stall, "200", "velaro", "/print/stall.html"),
        "print_acl": (case_print_acl, "200", "velaro", "/print/acl.html"),
    }
