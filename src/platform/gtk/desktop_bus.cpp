/*
 * Provides the desktop services with their session bus connection, made once and remade only when
 * the cached one has closed. It also turns GLib errors and strings into std::string.
 */
#include "platform/gtk/desktop_bus.h"

#include <mutex>

namespace velaro::platform::gtk {

std::string valid_utf8(const std::string& text) {
  return adopt(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))).get();
}

std::string error_text(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

std::expected<GRef<GDBusConnection>, std::string> session_bus() {
  // The mutex serializes the check and the reconnect, so two threads never both open a connection.
  static std::mutex mutex;
  static GDBusConnection* cached = nullptr;
  std::lock_guard lock(mutex);
  if (cached && !g_dbus_connection_is_closed(cached)) return GRef<GDBusConnection>::ref(cached);
  GRef<GError> error;
  auto address = adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  // The address lookup and the connect both fill the same GError; out() clears any earlier one
  // first.
  if (!address) return std::unexpected("no session bus: " + error_text(error.get()));
  auto bus = adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return std::unexpected("no session bus: " + error_text(error.get()));
  // g_set_object gives the cache its own reference and drops the closed one it held. The returned
  // bus keeps the caller's.
  g_set_object(&cached, bus.get());
  return bus;
}

}  // namespace velaro::platform::gtk
