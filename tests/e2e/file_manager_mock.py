"""A file manager on the session bus for end-to-end tests: a python3-dbusmock
template for org.freedesktop.FileManager1, on every case's session bus.

  /usr/bin/python3 -m dbusmock --template tests/e2e/file_manager_mock.py

ShowItems, ShowFolders and ShowItemProperties answer at once and open nothing;
dbusmock records each call, so a test reads them back with the mock
interface's GetCalls and GetMethodCalls (see the readers below).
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


def _mock(bus_address, read):
    import dbus  # only the readers need it; dbusmock imports the template too
    bus = dbus.bus.BusConnection(bus_address)
    try:
        return read(dbus.Interface(bus.get_object(BUS_NAME, MAIN_OBJ), "org.freedesktop.DBus.Mock"))
    finally:
        bus.close()


def shown_uris(bus_address, method):
    """The URI lists of every call of `method` so far, oldest first."""
    return _mock(bus_address, lambda mock: [[str(u) for u in args[0]] for _, args in mock.GetMethodCalls(method)])


def calls(bus_address):
    """(method, URI list) of every call so far, whatever the method, oldest first."""
    return _mock(bus_address,
                 lambda mock: [(str(method), [str(u) for u in args[0]]) for _, method, args in mock.GetCalls()])
