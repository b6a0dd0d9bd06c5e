"""End-to-end cases for downloads: the download command with the site's
cookie, dl_status while a transfer runs, a page's own link download beside a
file of the same name, dl_reveal reaching the session's file manager, a
page's own download overlapping a download call of the same address, and
answers cut short or too long to be read whole. The harness imports this and
adds cases(harness) to its CASES."""

import hashlib
import json
import os
import threading
import time
from urllib.parse import unquote

import file_manager_mock
import window_cases as W

H = None  # the harness module, set by cases()

SLOW_SIZE = 3 * 1024 * 1024 + 123
PIECE = 64 * 1024


def body(size, seed):
    """Deterministic bytes that differ from one file to the next."""
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(("%s-%d" % (seed, block)).encode()).digest()
        block += 1
    return bytes(out[:size])


SLOW = body(SLOW_SIZE, "slow")
OTHER = body(200_000, "other")
REPORT = b"%PDF-1.4\n" + body(50_000, "report")


def serve(data, ctype, pause=0.0, disposition=None):
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", ctype)
        handler.send_header("Content-Length", str(len(data)))
        if disposition:
            handler.send_header("Content-Disposition", disposition)
        handler.end_headers()
        for at in range(0, len(data), PIECE):
            handler.wfile.write(data[at:at + PIECE])
            handler.wfile.flush()
            if pause:
                time.sleep(pause)
    return answer


def serve_held(data, ctype, holds, seconds=30):
    """Like serve, but stops at each (offset, event) until the event is set, within a generous
    bound: the page sees the transfer part-way however busy the machine is."""
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", ctype)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        at = 0
        for stop, event in holds + [(len(data), None)]:
            while at < stop:
                end = min(at + PIECE, stop)
                handler.wfile.write(data[at:end])
                handler.wfile.flush()
                at = end
            if event:
                event.wait(seconds)
    return answer


def release(event):
    def answer(handler):
        event.set()
        handler.send(204)
    return answer


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def case_downloads(env, c):
    # Held twice until the page has seen the entry in "run" with more bytes each time.
    held = [threading.Event(), threading.Event()]
    H.ROUTES["/files/slow.bin"] = serve_held(SLOW, "application/octet-stream",
                                             [(SLOW_SIZE // 3, held[0]), (2 * SLOW_SIZE // 3, held[1])])
    H.ROUTES["/seen/slow-1"] = release(held[0])
    H.ROUTES["/seen/slow-2"] = release(held[1])
    H.ROUTES["/files/other.bin"] = serve(OTHER, "application/octet-stream")
    H.ROUTES["/files/report.pdf"] = serve(REPORT, "application/pdf")
    log = env.log
    got = log.wait_for(lambda: log.report("downloads"), time.monotonic() + 180)
    if not c.check("page_reported", got is not None, "the downloads page never reported"):
        return
    d = got["data"]
    folder = os.path.join(env.home, "Downloads", "Velaro")

    site = d.get("site", {})
    seen = site.get("seen", [])
    c.check("site_download_started", site.get("reply", {}).get("ok") is True
            and site["reply"].get("value") == "d1", repr(site.get("reply")))
    runs = [s for s in seen if s["state"] == "run"]
    c.check("status_run_with_growing_done", len(runs) >= 2 and runs[-1]["done"] > runs[0]["done"]
            and all(r["total"] == SLOW_SIZE for r in runs if r["done"] > 0), repr(runs[:6]))
    entry_keys = ["id", "name", "state", "done", "total", "path", "err"]
    c.check("status_keys_in_entry_order", seen and all(s.get("keys") == entry_keys for s in seen),
            repr([s.get("keys") for s in seen[:2]]))
    last = seen[-1] if seen else {}
    c.check("status_done_with_done_total", last.get("state") == "done" and last.get("done") == SLOW_SIZE
            and last.get("total") == SLOW_SIZE, repr(last))
    c.check("site_file_identical", read(os.path.join(folder, "slow.bin")) == SLOW,
            "slow.bin differs from the server's")
    cookies = [r.get("cookie") for r in log.requests if r["path"] == "/files/slow.bin"]
    c.check("site_download_sent_cookie", cookies == ["sid=e2e-7"], repr(cookies))

    other = d.get("other", {})
    olast = (other.get("seen") or [{}])[-1]
    c.check("other_host_done", olast.get("state") == "done", repr(olast))
    c.check("other_file_identical", read(os.path.join(folder, "other.bin")) == OTHER, "other.bin differs")
    ocookies = [(r["host"], r.get("cookie")) for r in log.requests if r["path"] == "/files/other.bin"]
    c.check("other_host_no_cookie", ocookies == [("other.test", None)], repr(ocookies))

    first = (d.get("first", {}).get("seen") or [{}])[-1]
    c.check("first_report_done", first.get("state") == "done" and first.get("name") == "report.pdf", repr(first))
    link = d.get("link")
    if c.check("link_download_listed", link is not None, "no entry named report (1).pdf"):
        llast = (link.get("seen") or [{}])[-1]
        c.check("link_download_done", llast.get("state") == "done" and llast.get("done") == len(REPORT)
                and llast.get("path") == os.path.join(folder, "report (1).pdf"), repr(llast))
    c.check("link_file_identical", read(os.path.join(folder, "report (1).pdf")) == REPORT,
            "report (1).pdf differs")
    c.check("first_file_kept", read(os.path.join(folder, "report.pdf")) == REPORT, "report.pdf changed")
    c.check("ring_shown_then_hidden", d.get("ring_shown") is True and d.get("ring_hidden_after") is True,
            "shown %r, hidden after %r" % (d.get("ring_shown"), d.get("ring_hidden_after")))
    c.check("no_part_files_left", not [n for n in os.listdir(folder) if n.endswith(".part")],
            repr(os.listdir(folder)))

    c.check("reveal_replied_true", d.get("reveal") == {"ok": True, "value": True}, repr(d.get("reveal")))
    c.check("reveal_unknown_refused", d.get("reveal_running", {}).get("error") == "Không tìm thấy tệp này.",
            repr(d.get("reveal_running")))
    calls = W.poll(lambda: file_manager_mock.calls(env.bus), 5, 0.1)
    want = "file://" + os.path.join(folder, "report (1).pdf")
    c.check("reveal_reached_file_manager",
            [(method, [unquote(u) for u in uris]) for method, uris in calls] == [("ShowItems", [want])],
            repr(calls))


WEB_TWICE = body(300_000, "twice-web")
CALL_TWICE = body(2 * 1024 * 1024, "twice-call")


def serve_twice(arrived):
    """The web view's request (a browser's Accept) sends half, then waits until
    the download call's request (Accept */*) has come and ends; the call's
    answer comes slowly, so it still runs when the web view's download ends."""
    web, call = serve(WEB_TWICE, "application/octet-stream"), serve(CALL_TWICE, "application/octet-stream", 0.03)

    def answer(handler):
        if handler.headers.get("Accept") == "*/*":
            arrived.set()
            call(handler)
            return
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(WEB_TWICE)))
        handler.end_headers()
        half = len(WEB_TWICE) // 2
        handler.wfile.write(WEB_TWICE[:half])
        handler.wfile.flush()
        arrived.wait(30)
        time.sleep(0.2)
        handler.wfile.write(WEB_TWICE[half:])
        handler.wfile.flush()
    return answer


def case_twice(env, c):
    """A page's own download and a download call of one address, both running:
    each end reaches its own entry."""
    arrived = threading.Event()
    H.ROUTES["/files/twice.bin"] = serve_twice(arrived)
    log = env.log
    got = log.wait_for(lambda: log.report("twice"), time.monotonic() + 120)
    if not c.check("page_reported", got is not None, "the page never reported"):
        return
    d = got["data"]
    folder = os.path.join(env.home, "Downloads", "Velaro")
    call = d.get("call", {})
    if not c.check("call_started", call.get("ok") is True and d.get("web_id"), repr(d)):
        return
    seen = d.get("seen", {})
    web, mine = seen.get(d["web_id"], []), seen.get(call["value"], [])
    c.check("server_overlapped_them", arrived.is_set(), "the call's request never came")
    wlast, clast = (web or [{}])[-1], (mine or [{}])[-1]
    c.check("web_entry_done", wlast.get("state") == "done" and wlast.get("done") == len(WEB_TWICE)
            and wlast.get("path") == os.path.join(folder, "twice.bin"), repr(web))
    c.check("call_entry_done_with_its_file", clast.get("state") == "done" and clast.get("done") == len(CALL_TWICE)
            and clast.get("total") == len(CALL_TWICE) and clast.get("path") == os.path.join(folder, "twice-call.bin"),
            repr(mine[-3:]))
    early = [s for s in mine if s["state"] != "run" and s["done"] != len(CALL_TWICE)]
    backwards = [(a["done"], b["done"]) for a, b in zip(mine, mine[1:]) if b["done"] < a["done"]]
    c.check("call_entry_only_its_own_progress", not early and not backwards
            and all(s.get("path") != os.path.join(folder, "twice.bin") for s in mine),
            "ended early %r, went back %r" % (early[:3], backwards[:3]))
    c.check("files_identical", read(os.path.join(folder, "twice.bin")) == WEB_TWICE
            and read(os.path.join(folder, "twice-call.bin")) == CALL_TWICE, repr(os.listdir(folder)))
    c.check("reveal_finds_the_page_download", d.get("reveal") == {"ok": True, "value": True}, repr(d.get("reveal")))


# A site's JSON answer of 5.7 MB, past what the program reads into memory.
BIG_JSON = json.dumps({"rows": [body(64, "row-%d" % i).hex() for i in range(44_000)]}).encode()


def serve_cut(sent, before=None):
    """Announces 100,000 bytes as an attachment, sends `sent` of them and closes."""
    def answer(handler):
        if before:
            before()
        handler.close_connection = True
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", "100000")
        handler.send_header("Connection", "close")
        handler.send_header("Content-Disposition", "attachment")
        handler.end_headers()
        handler.wfile.write(body(sent, "cut"))
        handler.wfile.flush()
    return answer


def serve_chunked(data, ctype):
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", ctype)
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        for at in range(0, len(data), PIECE):
            piece = data[at:at + PIECE]
            handler.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        handler.wfile.write(b"0\r\n\r\n")
        handler.wfile.flush()
    return answer


def case_cut(env, c):
    """A page's own downloads that end short leave no file; a site's JSON answer
    too long to be read whole is saved whole."""
    folder = os.path.join(env.home, "Downloads", "Velaro")

    def keep():
        # Someone else's file beside the downloads, which must stay.
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "keep.txt"), "w") as f:
            f.write("mine")
    H.ROUTES["/files/cut0.bin"] = serve_cut(0, keep)
    H.ROUTES["/files/cut50k.bin"] = serve_cut(50_000)
    H.ROUTES["/api/big.json"] = serve(BIG_JSON, "application/json")
    H.ROUTES["/api/big-chunked.json"] = serve_chunked(BIG_JSON, "application/json; charset=utf-8")
    log = env.log
    got = log.wait_for(lambda: log.report("cut"), time.monotonic() + 150)
    if not c.check("page_reported", got is not None, "the page never reported"):
        return
    d = got["data"]
    for name in ("cut0.bin", "cut50k.bin"):
        e = d.get(name) or {}
        c.check(name + "_err", e.get("state") == "err" and e.get("err") == "Tải không thành công.", repr(e))
        c.check(name + "_no_file_left", not os.path.lexists(os.path.join(folder, name)), repr(os.listdir(folder)))
    for path, name in (("/api/big.json", "du-lieu.json"), ("/api/big-chunked.json", "du-lieu (1).json")):
        e = d.get(path) or {}
        c.check(name + "_done", e.get("state") == "done" and e.get("name") == name
                and e.get("done") == len(BIG_JSON) and e.get("total") == len(BIG_JSON), repr(e))
        c.check(name + "_saved_whole", read(os.path.join(folder, name)) == BIG_JSON,
                "%s holds %r bytes" % (name, len(read(os.path.join(folder, name)) or b"")))
    c.check("nothing_else_touched", read(os.path.join(folder, "keep.txt")) == b"mine"
            and sorted(os.listdir(folder)) == ["du-lieu (1).json", "du-lieu.json", "keep.txt"],
            repr(sorted(os.listdir(folder))))


def cases(harness):
    global H
    H = harness
    return {
        "downloads": (case_downloads, "200", "velaro", "/win/downloads.html"),
        "downloads_twice": (case_twice, "200", "velaro", "/win/twice.html"),
        "downloads_cut": (case_cut, "200", "velaro", "/win/cut.html"),
    }
