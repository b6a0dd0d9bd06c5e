"""A desktop whose services take every call and never answer: the
notification server and the file manager, on the case's session bus.

  /usr/bin/python3 hung_desktop.py LOG

Each call is appended to LOG as one JSON line: {"t": monotonic seconds,
"method": name, "args": [...]}. The callers wait until their own time-out.
"""

import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOTIFY = "org.freedesktop.Notifications"
FILES = "org.freedesktop.FileManager1"


class Hung(dbus.service.Object):
    def __init__(self, bus, path, log):
        super().__init__(bus, path)
        self.log = log
        self.waiting = []  # the reply callbacks, kept and never called

    def note(self, method, args, ok, err):
        self.waiting.append((ok, err))
        with open(self.log, "a") as f:
            f.write(json.dumps({"t": time.monotonic(), "method": method, "args": args}) + "\n")

    @dbus.service.method(NOTIFY, in_signature="", out_signature="as", async_callbacks=("ok", "err"))
    def GetCapabilities(self, ok, err):
        self.note("GetCapabilities", [], ok, err)

    @dbus.service.method(NOTIFY, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("ok", "err"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, ok, err):
        self.note("Notify", [str(app), str(summary), str(body)], ok, err)

    @dbus.service.method(FILES, in_signature="ass", out_signature="", async_callbacks=("ok", "err"))
    def ShowItems(self, uris, startup, ok, err):
        self.note("ShowItems", [str(u) for u in uris], ok, err)

    @dbus.service.method(FILES, in_signature="ass", out_signature="", async_callbacks=("ok", "err"))
    def ShowFolders(self, uris, startup, ok, err):
        self.note("ShowFolders", [str(u) for u in uris], ok, err)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Hung(bus, "/org/freedesktop/Notifications", sys.argv[1])
    Hung(bus, "/org/freedesktop/FileManager1", sys.argv[1])
    names = [dbus.service.BusName(n, bus) for n in (NOTIFY, FILES)]  # noqa: F841 (held for the run)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
