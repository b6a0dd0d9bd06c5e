#!/usr/bin/python3
"""A stand-in for the desktop's file manager on the session bus: owns
org.freedesktop.FileManager1 and appends each ShowItems, ShowFolders or
ShowItemProperties call to a file as one JSON line.

  file_manager_recorder.py CALLS_FILE
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.out = out

    def note(self, method, uris, startup_id):
        with open(self.out, "a") as f:
            f.write(json.dumps({"method": method, "uris": [str(u) for u in uris],
                                "startup_id": str(startup_id)}) + "\n")

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.note("ShowItems", uris, startup_id)

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.note("ShowFolders", uris, startup_id)

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup_id):
        self.note("ShowItemProperties", uris, startup_id)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (held while running)
    FileManager(bus, sys.argv[1])
    open(sys.argv[1], "a").close()  # the file's presence says the name is owned
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
