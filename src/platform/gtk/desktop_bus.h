// What the desktop services share: the session bus, one asynchronous call of
// a desktop service on it, and GLib's error and string rules.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>

#include "platform/gtk/glib_ref.h"
#include "platform/guarded.h"

namespace velaro::platform::gtk {

inline constexpr int kBusTimeoutMs = 5'000;

// GVariant strings must be UTF-8.
std::string valid_utf8(const std::string& text);

// The error's message, without the D-Bus error name of a remote one.
std::string error_text(GError* error);

// One connection of our own, kept for the process: one dropped right after
// emitting a signal may close before the signal leaves. Not GLib's shared
// one, which would stay closed after the bus goes away and end the process.
std::expected<GRef<GDBusConnection>, std::string> session_bus();

// One asynchronous request: owned by GLib while it is out, handed back to
// its callback, where the answer goes to `done` exactly once.
template <typename T>
gpointer hand_to_glib(std::unique_ptr<T> request) {
  return request.release();
}
template <typename T>
std::unique_ptr<T> take_from_glib(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

using BusReply = std::expected<GRef<GVariant>, std::string>;

// Calls `method` of the desktop service `name` (its interface has the same
// name); `request` comes back to `then` with the answer.
template <typename T>
void call_service(GDBusConnection* bus, const char* name, const char* path, const char* method,
                  GVariant* args, const GVariantType* reply_type, std::unique_ptr<T> request,
                  void (*then)(std::unique_ptr<T>, BusReply)) {
  struct Call {
    const char* name;
    std::unique_ptr<T> request;
    void (*then)(std::unique_ptr<T>, BusReply);
  };
  g_dbus_connection_call(
      bus, name, path, name, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto call = take_from_glib<Call>(data);
        guarded(call->name, [&] {
          GRef<GError> error;
          auto reply =
              adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          call->then(std::move(call->request),
                     reply ? BusReply(std::move(reply)) : std::unexpected(error_text(error.get())));
        });
      },
      hand_to_glib(std::make_unique<Call>(Call{name, std::move(request), then})));
}

}  // namespace velaro::platform::gtk
