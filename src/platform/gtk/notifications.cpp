/*
 * Sends a desktop notification over the session bus in two asynchronous steps. GetCapabilities
 * comes first, so the body can be escaped when the server renders markup, then Notify is sent. A
 * NotifyCall holds the bus, the UTF-8-checked strings and `done`, and is moved from one reply to
 * the next, so `done` runs once, at whichever step ends the chain. set_launcher_badge does not
 * wait for anything: it emits one LauncherEntry Update signal with the count and whether it shows.
 */
#include "platform/gtk/notifications.h"

#include <memory>
#include <string_view>

#include "platform/gtk/desktop_bus.h"
#include "platform/gtk/glib_ref.h"

namespace velaro::platform::gtk {

namespace {

using Outcome = std::expected<void, std::string>;

// Travels by unique_ptr through both bus calls, carrying the bus reference along with the strings
// and `done`.
struct NotifyCall {
  GRef<GDBusConnection> bus;
  std::string app_name;
  std::string desktop_entry;
  std::string title;
  std::string body;
  ServiceDone done;
};

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// The reply is the tuple "(as)": child 0 is the string array, scanned for an exact match. "&s"
// borrows each string, which stays valid while `names` is held.
bool advertises(GVariant* capabilities, std::string_view wanted) {
  auto names = adopt(g_variant_get_child_value(capabilities, 0));
  for (gsize i = 0; i < g_variant_n_children(names.get()); ++i) {
    const char* name = nullptr;
    g_variant_get_child(names.get(), i, "&s", &name);
    if (wanted == name) return true;
  }
  return false;
}

void send_notify(std::unique_ptr<NotifyCall> call) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(call->desktop_entry.c_str()));
  GDBusConnection* bus = call->bus.get();
  // Notify's arguments in order are app name, replaces-id 0 (a new notification), an empty icon,
  // summary, body, no actions, the hints, and timeout -1 (the server's default).
  GVariant* args = g_variant_new("(susssasa{sv}i)", call->app_name.c_str(), 0u, "",
                                 call->title.c_str(), call->body.c_str(), &actions, &hints, -1);
  call_service(
      bus, kNotifications, kNotificationsPath, "Notify", args, G_VARIANT_TYPE("(u)"),
      std::move(call), +[](std::unique_ptr<NotifyCall> call, BusReply reply) {
        // The returned notification id is dropped; `done` gets only success or the bus error.
        call->done(reply ? Outcome{} : std::unexpected(reply.error()));
      });
}

}  // namespace

void send_notification(const std::string& app_id, const std::string& app_name,
                       const Notification& notification, ServiceDone done) {
  auto bus = session_bus();
  // Without a session bus, `done` runs at once, before this function returns.
  if (!bus) return done(std::unexpected(bus.error()));
  auto call = std::make_unique<NotifyCall>(
      NotifyCall{std::move(*bus), valid_utf8(app_name), valid_utf8(app_id),
                 valid_utf8(notification.title), valid_utf8(notification.body), std::move(done)});
  // A server that renders body markup would read "<" and "&" as markup; one
  // that does not shows the body as it is sent, so it is escaped only for the
  // former. The summary is plain text for every server.
  GDBusConnection* connection = call->bus.get();
  call_service(
      connection, kNotifications, kNotificationsPath, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), std::move(call),
      +[](std::unique_ptr<NotifyCall> call, BusReply caps) {
        // A failed GetCapabilities ends the chain: no notification is sent.
        if (!caps) return call->done(std::unexpected(caps.error()));
        if (advertises(caps->get(), "body-markup")) {
          call->body = adopt(g_markup_escape_text(call->body.c_str(), -1)).get();
        }
        send_notify(std::move(call));
      });
}

std::expected<void, std::string> set_launcher_badge(const std::string& desktop_id,
                                                    std::optional<std::int64_t> count) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  const std::string app_uri = "application://" + valid_utf8(desktop_id) + ".desktop";
  // Any object path will do; docks match the application URI.
  std::string object_path = "/com/canonical/unity/launcherentry/";
  // Object path elements allow only ASCII letters, digits and '_', so every other byte becomes
  // '_'; "org.example.App" gives ".../org_example_App".
  for (char c : desktop_id) object_path += g_ascii_isalnum(c) ? c : '_';
  // An empty id would leave a trailing '/', which is not a valid object path.
  if (desktop_id.empty()) object_path += "app";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // When hidden, the count is sent as 0 and count-visible is false.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  GRef<GError> error;
  // A null destination broadcasts the signal; success means it was sent, not that any dock
  // listened.
  if (!g_dbus_connection_emit_signal(
          bus->get(), nullptr, object_path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
          g_variant_new("(sa{sv})", app_uri.c_str(), &props), error.out())) {
    return std::unexpected(error_text(error.get()));
  }
  return {};
}

}  // namespace velaro::platform::gtk
