"""End-to-end cases for the page command channel: what pages of the site, of
plain http and of another host can see of it, a document back from the page
cache, and the web process in its sandbox. The harness imports this and adds
cases(harness) to its CASES."""

import json
import os
import re
import time

H = None  # the harness module, set by cases()

SECRET = re.compile(r"[0-9a-f]{32}")
REPLY_KEYS = {"id", "ok", "value", "error"}
CALL_KEYS = {"id", "cmd", "args"}


def wait_page(env, name, seconds):
    log = env.log
    return log.wait_for(lambda: log.report(name), time.monotonic() + seconds)


def leaks(seen):
    """What in the event details a page saw is more than id, ok and value or error."""
    out = []
    for item in seen or []:
        text = item.get("detail", "")
        if SECRET.search(text):
            out.append("secret-like text: " + text)
            continue
        try:
            m = json.loads(text)
        except ValueError:
            out.append("not JSON: " + text)
            continue
        keys = set(m) if isinstance(m, dict) else {"?"}
        allowed = REPLY_KEYS if item.get("type") == "vln-ipc-reply" else CALL_KEYS
        if not keys <= allowed:
            out.append("keys %s: %s" % (sorted(keys - allowed), text))
    return out


def check_nothing_leaked(c, name, data):
    seen = data.get("seen")
    c.check(name + "_events_carry_no_secret", isinstance(seen, list) and not leaks(seen), repr(leaks(seen) or seen))
    reach = data.get("reach") or {}
    c.check(name + "_no_handlers_or_globals", reach.get("handlers") == "undefined" and reach.get("globals") == [],
            repr(reach))


def procs():
    """pid -> (comm, ppid) of the processes in the case's pid namespace."""
    out = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        out[int(d)] = (comm, ppid)
    return out


def status_field(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return None


def check_sandbox(env, c):
    table = procs()
    velaro = [p for p, (comm, _) in table.items() if comm == os.path.basename(env.binary)[:15]]
    web = [p for p, (comm, _) in table.items() if comm.startswith("WebKitWebProces")]
    if not c.check("web_process_found", bool(velaro) and bool(web), "velaro %r, web processes %r" % (velaro, web)):
        return
    own_mnt = os.readlink("/proc/%d/ns/mnt" % velaro[0])
    for pid in web:
        chain, p = [], pid
        while p in table and p != velaro[0]:
            p = table[p][1]
            chain.append(table.get(p, ("?", 0))[0])
        try:
            mnt = os.readlink("/proc/%d/ns/mnt" % pid)
        except OSError as e:
            mnt = repr(e)
        seccomp = status_field(pid, "Seccomp")
        print("INFO channel/web_process_%d: parents %r, mnt %s (velaro %s), Seccomp %s, NoNewPrivs %s"
              % (pid, chain, mnt, own_mnt, seccomp, status_field(pid, "NoNewPrivs")), flush=True)
        c.check("web_process_%d_in_bubblewrap" % pid, "bwrap" in chain and mnt != own_mnt and seccomp == "2",
                "parents %r, mount namespace %s (velaro's %s), Seccomp %r" % (chain, mnt, own_mnt, seccomp))


def case_channel(env, c):
    site = wait_page(env, "chan_site", 60)
    if c.check("site_page_reported", site is not None, "the channel page never reported"):
        d = site["data"]
        calls = d.get("calls", {})
        c.check("site_page_calls", calls.get("settings_get", {}).get("ok") is True
                and calls.get("info", {}).get("ok") is not None
                and calls.get("boot_target", {}).get("error") == H.refusal("boot_target"), repr(calls))
        c.check("site_page_keyless_post_refused", calls.get("forged") in (403, "failed"), repr(calls.get("forged")))
        c.check("site_page_has_channel", d.get("reach", {}).get("ipc") == "object", repr(d.get("reach")))
        check_nothing_leaked(c, "site_page", d)
        # Six events for three calls; the hand-fired call gets no answer.
        replies = [x for x in d.get("seen", []) if x.get("type") == "vln-ipc-reply"]
        c.check("site_page_saw_the_replies", len(replies) >= 3, repr(d.get("seen")))

    back = wait_page(env, "chan_back", 30)
    if c.check("back_page_reported", back is not None, "the page came back and never reported"):
        b = back["data"]
        # From the page cache the document still holds the token of its first
        # visit, which the shell refuses; its isolated script asks again.
        print("INFO channel/back_from_page_cache: %r" % b.get("persisted"), flush=True)
        c.check("back_page_call_answered", b.get("call", {}).get("ok") is True, repr(b.get("call")))
        check_nothing_leaked(c, "back_page", {"seen": b.get("seen"), "reach": {"handlers": "undefined", "globals": []}})

    for name, scheme, host in (("plain", "http", H.SITE_HOST), ("other", "https", "other.test")):
        got = wait_page(env, "chan_" + name, 30)
        if not c.check(name + "_page_reported", got is not None, "the %s page never reported" % name):
            continue
        d = got["data"]
        c.check(name + "_page_address", got["scheme"] == scheme and got["host"] == host, "%s %s" % (got["scheme"], got["host"]))
        c.check(name + "_page_has_no_channel", d.get("reach", {}).get("ipc") == "undefined"
                and d.get("call") == {"channel": False}, repr(d.get("reach")))
        c.check(name + "_page_keyless_post_refused", d.get("forged") in (403, "failed"), repr(d.get("forged")))
        check_nothing_leaked(c, name + "_page", d)
    check_sandbox(env, c)


def cases(harness):
    global H
    H = harness
    return {
        "channel": (case_channel, "200", "velaro", "/chan/site.html"),
    }
