"""A file manager on the session bus for end-to-end tests: a python3-dbusmock
template for org.freedesktop.FileManager1.

  /usr/bin/python3 -m dbusmock --template tests/e2e/file_manager_mock.py

ShowItems, ShowFolders and ShowItemProperties answer at once and open nothing;
dbusmock records each call, so a test reads them back with the mock
interface's GetMethodCalls (see shown_uris below).
"""

BUS_NAME = "org.freedesktop.FileManager1"
MAIN_OBJ = "/org/freedesktop/FileManager1"
MAIN_IFACE = "org.freedesktop.FileManager1"
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ("ShowItems", "ass", "", ""),
        ("ShowFolders", "ass", "", ""),
        ("ShowItemProperties", "ass", "", ""),
    ])


def shown_uris(bus_address, method):
    """The URI lists of every call of `method` so far, oldest first."""
    import dbus  # only the reader needs it; dbusmock imports the template too
    bus = dbus.bus.BusConnection(bus_address)
    try:
        mock = dbus.Interface(bus.get_object(BUS_NAME, MAIN_OBJ), "org.freedesktop.DBus.Mock")
        return [[str(u) for u in args[0]] for _, args in mock.GetMethodCalls(method)]
    finally:
        bus.close()
