/*
 * Provides the desktop services of the GTK platform: opening URLs and files with their default
 * handlers, showing items in the file manager, sending notifications, setting a launcher badge,
 * picking a folder, registering URL scheme handlers and finding the user's standard folders. Bus
 * work shares one cached session connection. call_service hands a heap-owned request to GLib, and
 * GLib gives it back to a typed continuation, which reports the result through the caller's
 * ServiceDone. The folder picker blocks a worker thread on a promise while the dialog runs on the
 * UI thread through Runtime::post_to_ui. The promise is settled by the dialog, by a post that was
 * dropped without running, or by runtime shutdown.
 */
#include "platform/gtk/services.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "platform/gtk/glib_ref.h"
#include "platform/gtk/runtime.h"
#include "platform/guarded.h"

namespace velaro::platform::gtk {

namespace {

namespace fs = std::filesystem;

// Limit for every bus call. A call that gets no answer in time fails, and for file manager calls
// this leads to the fallback.
constexpr int kBusTimeoutMs = 5'000;

// GVariant strings must be UTF-8.
std::string valid_utf8(const std::string& text) {
  // Invalid byte sequences are replaced, so any input can be put into a GVariant string.
  return adopt(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))).get();
}

// A null error gives a generic text. For a remote error, the D-Bus error name prefix is stripped
// from the message in place, leaving only the readable part.
std::string error_text(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// One connection of our own, kept for the process: one dropped right after
// emitting a signal may close before the signal leaves. Not GLib's shared
// one, which would stay closed after the bus goes away and end the process.
std::expected<GRef<GDBusConnection>, std::string> session_bus() {
  // The mutex guards `cached` across threads. `cached` holds one reference to the connection for
  // the life of the process.
  static std::mutex mutex;
  static GDBusConnection* cached = nullptr;
  std::lock_guard lock(mutex);
  // A connection that has closed, for example because the bus went away, is replaced with a new
  // one. Each caller gets its own added reference.
  if (cached && !g_dbus_connection_is_closed(cached)) return GRef<GDBusConnection>::ref(cached);
  GRef<GError> error;
  // The address lookup and the connection are both synchronous, so the first call after a
  // reconnect blocks its caller.
  auto address = adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return std::unexpected("no session bus: " + error_text(error.get()));
  auto bus = adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return std::unexpected("no session bus: " + error_text(error.get()));
  // g_set_object takes a reference to the new connection and drops the reference held on the
  // closed one.
  g_set_object(&cached, bus.get());
  return bus;
}

// An empty value is treated like an unset variable.
std::optional<fs::path> env_path(const char* name, bool must_be_absolute) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  fs::path p(value);
  // Relative XDG paths are invalid and to be ignored.
  if (must_be_absolute && !p.is_absolute()) return std::nullopt;
  return p;
}

// Compares lexically and does not resolve symlinks. A trailing separator leaves an empty filename,
// so the parent is taken instead: "/home/u/" normalizes to "/home/u" and matches it. The root path
// is kept as it is.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto norm = [](const fs::path& p) {
    auto n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
  };
  return norm(a) == norm(b);
}

// ---- scheme registration -----------------------------------------------------

bool valid_scheme(const std::string& s) {
  // Same rule as in scheme registration: a letter first, then letters, digits, '+', '-' or '.'.
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Bytes below 0x20 and DEL count as control characters. UTF-8 bytes pass.
bool has_control_char(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Quotes the program path for an Exec key by its field-code and quoting
// rules; GKeyFile adds the escapes of desktop-file strings.
std::string exec_argument(const std::string& path) {
  // '"', '`', '$' and '\' get a backslash and '%' is doubled. For example a%b becomes "a%%b".
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// The file's key-value data; empty when there is no file yet.
std::expected<GRef<GKeyFile>, std::string> load_key_file(const fs::path& path) {
  auto file = adopt(g_key_file_new());
  GRef<GError> error;
  // A missing file yields a new empty key file. Any other read error fails.
  if (!g_key_file_load_from_file(
          file.get(), path.c_str(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          error.out()) &&
      !g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    return std::unexpected("cannot read " + path.string() + ": " + error_text(error.get()));
  }
  return file;
}

// Through a temporary sibling, so that readers never see half a file.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view data) {
  // Parents are created first, because the contents cannot be set inside a missing folder.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0777) != 0) {
    return std::unexpected("cannot create " + path.parent_path().string() + ": " +
                           g_strerror(errno));
  }
  GRef<GError> error;
  if (!g_file_set_contents_full(path.c_str(), data.data(), static_cast<gssize>(data.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, error.out())) {
    return std::unexpected("cannot write " + path.string() + ": " + error_text(error.get()));
  }
  return {};
}

std::string key_file_text(GKeyFile* file) {
  // The serialized key file is copied into a std::string.
  return adopt(g_key_file_to_data(file, nullptr, nullptr)).get();
}

}  // namespace

std::expected<void, std::string> open_with_default(const std::string& url_or_path) {
  if (url_or_path.empty()) return std::unexpected("nothing to open");
  std::string uri;
  auto scheme =
      adopt(url_or_path.front() == '/' ? nullptr : g_uri_parse_scheme(url_or_path.c_str()));
  GRef<GError> error;
  if (scheme) {
    uri = url_or_path;
  } else {
    std::error_code ec;
    fs::path path = fs::absolute(url_or_path, ec);
    if (ec) return std::unexpected(url_or_path + ": " + ec.message());
    auto file_uri = adopt(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!file_uri) return std::unexpected(error_text(error.get()));
    uri = file_uri.get();
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return std::unexpected(error_text(error.get()));
  }
  return {};
}

namespace {

using Outcome = std::expected<void, std::string>;

// One asynchronous request: owned by GLib while it is out, handed back to
// its callback, where the answer goes to `done` exactly once.
template <typename T>
gpointer hand_to_glib(std::unique_ptr<T> request) {
  // The returned pointer must reach take_from_glib exactly once, or the request leaks.
  return request.release();
}
template <typename T>
std::unique_ptr<T> take_from_glib(gpointer data) {
  // Ownership comes back here, so the request is freed when the callback returns unless it is
  // moved on.
  return std::unique_ptr<T>(static_cast<T*>(data));
}

struct Launch {
  ServiceDone done;
};

// Opens a local path with its default handler without waiting for it.
void open_path_async(const fs::path& path, ServiceDone done) {
  GRef<GError> error;
  // A path that cannot become a URI is reported before any asynchronous work starts, so `done` can
  // run before this function returns.
  auto uri = adopt(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) {
    done(std::unexpected(error_text(error.get())));
    return;
  }
  g_app_info_launch_default_for_uri_async(
      uri.get(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // The request is taken before anything else, so it is freed however the callback ends.
        auto launch = take_from_glib<Launch>(data);
        guarded("open with default", [&] {
          GRef<GError> error;
          const bool ok = g_app_info_launch_default_for_uri_finish(result, error.out());
          launch->done(ok ? Outcome{} : std::unexpected(error_text(error.get())));
        });
      },
      hand_to_glib(std::make_unique<Launch>(Launch{std::move(done)})));
}

using BusReply = std::expected<GRef<GVariant>, std::string>;

// Calls `method` of the desktop service `name` (its interface has the same
// name); `request` comes back to `then` with the answer.
template <typename T>
void call_service(GDBusConnection* bus, const char* name, const char* path, const char* method,
                  GVariant* args, const GVariantType* reply_type, std::unique_ptr<T> request,
                  void (*then)(std::unique_ptr<T>, BusReply)) {
  // `name` is also the label passed to guarded. Callers pass string literals, so it outlives the
  // call.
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

struct FileManagerCall {
  fs::path fallback;  // opened when no file manager answers
  ServiceDone done;
};

// Asks the desktop's file manager to show the path; when none answers (none
// on the bus, an error or no answer in time), opens `fallback` instead.
void file_manager_show(const char* method, const fs::path& path, fs::path fallback,
                       ServiceDone done) {
  // If the path cannot become a URI, or there is no bus, the fallback is opened straight away and
  // the reason is dropped.
  auto uri = adopt(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  auto bus = uri ? session_bus() : std::unexpected(std::string());
  if (!bus) {
    open_path_async(fallback, std::move(done));
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  call_service(
      bus->get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", method,
      g_variant_new("(ass)", &uris, ""), nullptr,
      std::make_unique<FileManagerCall>(FileManagerCall{std::move(fallback), std::move(done)}),
      +[](std::unique_ptr<FileManagerCall> call, BusReply reply) {
        // Any successful reply counts as shown. On any failure, the fallback is opened and its own
        // result is reported instead.
        if (reply) return call->done({});
        open_path_async(call->fallback, std::move(call->done));
      });
}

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

// The (as) reply is a tuple, so child 0 is the string array. "&s" borrows each string without
// copying it.
bool advertises(GVariant* capabilities, std::string_view wanted) {
  auto names = adopt(g_variant_get_child_value(capabilities, 0));
  for (gsize i = 0; i < g_variant_n_children(names.get()); ++i) {
    const char* name = nullptr;
    g_variant_get_child(names.get(), i, "&s", &name);
    if (wanted == name) return true;
  }
  return false;
}

// The arguments are app name, replaces-id 0 (a new notification), no icon, summary, body, no
// actions, a desktop-entry hint and timeout -1 (the server's default).
void send_notify(std::unique_ptr<NotifyCall> call) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(call->desktop_entry.c_str()));
  // The connection pointer is read before `call` is moved into call_service. `call` keeps its own
  // reference, so the connection stays alive while the request is out.
  GDBusConnection* bus = call->bus.get();
  GVariant* args = g_variant_new("(susssasa{sv}i)", call->app_name.c_str(), 0u, "",
                                 call->title.c_str(), call->body.c_str(), &actions, &hints, -1);
  call_service(
      bus, kNotifications, kNotificationsPath, "Notify", args, G_VARIANT_TYPE("(u)"),
      std::move(call), +[](std::unique_ptr<NotifyCall> call, BusReply reply) {
        // The notification id in the reply is not used. Only success or the error is reported.
        call->done(reply ? Outcome{} : std::unexpected(reply.error()));
      });
}

}  // namespace

void reveal_file(const fs::path& file, ServiceDone done) {
  std::error_code ec;
  fs::path path = fs::absolute(file, ec);
  // A relative path is resolved against the working folder.
  if (ec) return done(std::unexpected(file.string() + ": " + ec.message()));
  // Without a file manager, its folder at least.
  if (!path.has_parent_path()) return done(std::unexpected(path.string() + " has no folder"));
  // The parent folder is opened as the fallback when no file manager answers.
  fs::path folder = path.parent_path();
  file_manager_show("ShowItems", path, std::move(folder), std::move(done));
}

void show_folder(const fs::path& folder, ServiceDone done) {
  std::error_code ec;
  fs::path path = fs::absolute(folder, ec);
  if (ec) return done(std::unexpected(folder.string() + ": " + ec.message()));
  // Here the shown folder and the fallback are the same path.
  file_manager_show("ShowFolders", path, path, std::move(done));
}

void send_notification(const std::string& app_id, const std::string& app_name,
                       const Notification& notification, ServiceDone done) {
  auto bus = session_bus();
  // A missing bus is reported through `done` before this function returns.
  if (!bus) return done(std::unexpected(bus.error()));
  auto call = std::make_unique<NotifyCall>(
      NotifyCall{std::move(*bus), valid_utf8(app_name), valid_utf8(app_id),
                 valid_utf8(notification.title), valid_utf8(notification.body), std::move(done)});
  // A server that renders body markup would read "<" and "&" as markup; one
  // that does not shows the body as it is sent, so it is escaped only for the
  // former. The summary is plain text for every server.
  GDBusConnection* connection = call->bus.get();
  // Two bus calls are chained: GetCapabilities first, then Notify from its callback. A failure in
  // either reaches `done` exactly once.
  call_service(
      connection, kNotifications, kNotificationsPath, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), std::move(call),
      +[](std::unique_ptr<NotifyCall> call, BusReply caps) {
        if (!caps) return call->done(std::unexpected(caps.error()));
        if (advertises(caps->get(), "body-markup")) {
          // For example "a<b & c" becomes "a&lt;b &amp; c".
          call->body = adopt(g_markup_escape_text(call->body.c_str(), -1)).get();
        }
        send_notify(std::move(call));
      });
}

// Emits a signal that expects no reply, so success only means the signal was queued on the
// connection. Passing nullopt sends count 0 with count-visible false, which hides the badge.
std::expected<void, std::string> set_launcher_badge(const std::string& desktop_id,
                                                    std::optional<std::int64_t> count) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  const std::string app_uri = "application://" + valid_utf8(desktop_id) + ".desktop";
  // Any object path will do; docks match the application URI.
  std::string object_path = "/com/canonical/unity/launcherentry/";
  // D-Bus object path elements allow only [A-Za-z0-9_], so "org.ex-app" becomes "org_ex_app". An
  // empty id would leave an empty element, so "app" is used instead.
  for (char c : desktop_id) object_path += g_ascii_isalnum(c) ? c : '_';
  if (desktop_id.empty()) object_path += "app";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  GRef<GError> error;
  if (!g_dbus_connection_emit_signal(
          bus->get(), nullptr, object_path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
          g_variant_new("(sa{sv})", app_uri.c_str(), &props), error.out())) {
    return std::unexpected(error_text(error.get()));
  }
  return {};
}

// ---- folder picker -----------------------------------------------------------------

namespace {

using PickResult = std::optional<fs::path>;

// Settled exactly once: by the dialog, by a post that never ran, or by shutdown.
struct Pick {
  std::mutex mutex;
  // Engaged from the start and reset after the first value is set, so later calls to finish do
  // nothing.
  std::optional<std::promise<PickResult>> promise{std::in_place};

  // Can be called from the UI thread, from a stop callback on the shutting-down thread, or from
  // the guard's destructor, so the mutex makes the first caller win.
  void finish(PickResult value) {
    std::lock_guard lock(mutex);
    if (!promise) return;
    promise->set_value(std::move(value));
    promise.reset();
  }
};

// Shared by the closure posted to the UI thread. If the runtime drops the closure without running
// it, the last reference goes away with `ran` still false, and the pick is settled with nullopt,
// so the waiting worker wakes.
struct UnrunGuard {
  explicit UnrunGuard(std::shared_ptr<Pick> p) : pick(std::move(p)) {}
  UnrunGuard(const UnrunGuard&) = delete;  // a stray copy would settle the pick early
  UnrunGuard& operator=(const UnrunGuard&) = delete;
  std::shared_ptr<Pick> pick;
  // Set by the closure as its first step on the UI thread. From then on, the dialog settles the
  // pick.
  bool ran = false;
  ~UnrunGuard() {
    if (!ran) pick->finish(std::nullopt);
  }
};

// `data` is the heap-held shared_ptr<Pick> owned by the signal connection. The connection's
// destroy notify frees it.
void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& pick = *static_cast<std::shared_ptr<Pick>*>(data);
  PickResult result;
  // Cancel and every other response give nullopt, and so does an accepted file that has no local
  // path.
  if (response == GTK_RESPONSE_ACCEPT) {
    auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    if (file) {
      auto path = adopt(g_file_get_path(file.get()));
      if (path) result = fs::path(path.get());
    }
  }
  pick->finish(std::move(result));
  // Released after the emission that is still using it.
  g_idle_add(
      [](gpointer d) -> gboolean {
        g_object_unref(d);
        return G_SOURCE_REMOVE;
      },
      dialog);
}

}  // namespace

std::optional<fs::path> pick_folder_dialog(velaro::platform::Runtime& runtime,
                                           const std::string& title,
                                           const std::optional<fs::path>& start_folder,
                                           std::function<GtkWindow*()> parent) {
  // Returns nullopt immediately, after writing a message to stderr.
  if (runtime.on_ui_thread()) {
    // Waiting here would stop the very loop that runs the dialog.
    std::fprintf(stderr, "velaro: the folder picker was called on the UI thread\n");
    return std::nullopt;
  }
  auto pick = std::make_shared<Pick>();
  auto future = pick->promise->get_future();
  // Only a GtkRuntime offers a shutdown token. With any other runtime, the worker waits until the
  // dialog answers or an unrun post is dropped. If stop was already requested, the callback runs
  // at once, and it is deregistered on return.
  std::optional<std::stop_callback<std::function<void()>>> on_shutdown;
  if (auto* gtk_runtime = dynamic_cast<GtkRuntime*>(&runtime)) {
    on_shutdown.emplace(gtk_runtime->shutdown_token(),
                        std::function<void()>([pick] { pick->finish(std::nullopt); }));
  }
  // Held by shared_ptr so that every copy of the posted closure shares one guard.
  auto guard = std::make_shared<UnrunGuard>(pick);
  runtime.post_to_ui([guard, title = valid_utf8(title), start_folder, parent = std::move(parent)] {
    guard->ran = true;
    GtkWindow* owner = parent ? parent() : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (owner) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (start_folder) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder->c_str());
    }
    // The signal handler gets its own reference to the pick, separate from the guard's.
    auto holder = std::make_unique<std::shared_ptr<Pick>>(guard->pick);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_folder_response), holder.release(),
        [](gpointer data, GClosure*) {
          std::unique_ptr<std::shared_ptr<Pick>>(static_cast<std::shared_ptr<Pick>*>(data));
        },
        GConnectFlags{});
    // Our reference is dropped once the dialog answers.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // The worker drops its reference, so the guard dies with the closure. If the worker held it
  // until after future.get(), a dropped post would never settle the pick and the worker would wait
  // forever.
  guard.reset();
  try {
    // Blocks until finish is called. A std::future_error thrown by get gives nullopt.
    return future.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- scheme registration and folders --------------------------------------------

std::expected<void, std::string> register_scheme_handlers(const std::string& identifier,
                                                          const std::string& product_name,
                                                          const std::vector<std::string>& schemes) {
  // An empty identifier, a '/' or a control character is rejected, since the identifier names the
  // desktop file.
  if (identifier.empty() || identifier.find('/') != std::string::npos ||
      has_control_char(identifier)) {
    return std::unexpected("invalid application identifier: " + identifier);
  }
  if (has_control_char(product_name)) return std::unexpected("invalid product name");
  std::vector<std::string> types;
  for (const auto& scheme : schemes) {
    // Checked before anything is written: a bad name would corrupt both files.
    if (!valid_scheme(scheme)) return std::unexpected("invalid URL scheme: " + scheme);
    types.push_back("x-scheme-handler/" +
                    std::string(adopt(g_ascii_strdown(scheme.c_str(), -1)).get()));
  }
  // With no schemes, there is nothing to register and no file is touched.
  if (types.empty()) return {};

  const KnownFolders folders = known_folders();
  if (!folders.data_home) return std::unexpected("no per-user data folder (HOME is not set)");
  if (!folders.config_home)
    return std::unexpected("no per-user configuration folder (HOME is not set)");

  std::error_code ec;
  // The Exec key must point at this program's own file, which /proc/self/exe links to.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find this program's file: " + ec.message());
  if (has_control_char(exe.string()))
    return std::unexpected("the program's path cannot be registered");

  const std::string desktop_file = identifier + ".desktop";
  std::vector<const char*> type_list;
  for (const auto& t : types) type_list.push_back(t.c_str());
  auto entry = adopt(g_key_file_new());
  constexpr const char* kEntry = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
  g_key_file_set_string(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_NAME, product_name.c_str());
  g_key_file_set_string(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_ICON, identifier.c_str());
  g_key_file_set_string(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        (exec_argument(exe.string()) + " %u").c_str());
  g_key_file_set_boolean(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_string_list(entry.get(), kEntry, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                             type_list.data(), type_list.size());
  const fs::path entry_path = *folders.data_home / "applications" / desktop_file;
  const std::string text = key_file_text(entry.get());
  GRef<char> old_text;
  // Every start registers again; a file that already says it is left alone.
  if (!g_file_get_contents(entry_path.c_str(), old_text.out(), nullptr, nullptr) ||
      text != old_text.get()) {
    // The desktop entry is rewritten only when its text changed.
    if (auto w = write_file(entry_path, text); !w) return w;
  }

  // GIO's own setter would replace a linked list with a file and drop its
  // comments; dot-file managers keep this one in a repository.
  fs::path mimeapps = *folders.config_home / "mimeapps.list";
  // Writing to the link's target keeps the link in place. If resolving fails, the link's own path
  // is used.
  if (fs::is_symlink(mimeapps, ec)) {
    auto target = fs::canonical(mimeapps, ec);
    if (!ec) mimeapps = target;
  }
  auto list = load_key_file(mimeapps);
  if (!list) return std::unexpected(list.error());
  constexpr const char* kDefaults = "Default Applications";
  const char* ours[] = {desktop_file.c_str()};
  bool changed = false;
  for (const auto& type : types) {
    auto current = adopt(g_key_file_get_string(list->get(), kDefaults, type.c_str(), nullptr));
    // Skipped only when ours is the sole handler. Otherwise the whole value is replaced by ours
    // alone.
    if (current && desktop_file + ";" == current.get()) continue;
    g_key_file_set_string_list(list->get(), kDefaults, type.c_str(), ours, 1);
    changed = true;
  }
  if (!changed) return {};
  // Written back only when some type changed.
  return write_file(mimeapps, key_file_text(list->get()));
}

// HOME is taken as it is. The config and data folders come from their XDG variables only when
// those are absolute, and otherwise fall under HOME, for example $HOME/.local/share. Both stay
// empty when neither is available. The temp folder comes from GLib.
KnownFolders known_folders() {
  KnownFolders k;
  k.home = env_path("HOME", false);
  k.config_home = env_path("XDG_CONFIG_HOME", true);
  if (!k.config_home && k.home) k.config_home = *k.home / ".config";
  k.data_home = env_path("XDG_DATA_HOME", true);
  if (!k.data_home && k.home) k.data_home = *k.home / ".local" / "share";
  // GLib answers the home folder when user-dirs.dirs names none; so does a
  // disabled entry. Neither is a download folder.
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d && *d) {
    fs::path downloads(d);
    const char* glib_home = g_get_home_dir();
    // The download folder is compared with both GLib's home folder and HOME, since the two can
    // differ.
    const bool is_home = (glib_home && same_folder(downloads, glib_home)) ||
                         (k.home && same_folder(downloads, *k.home));
    if (!is_home) k.downloads = downloads;
  }
  k.temp = g_get_tmp_dir();
  return k;
}

}  // namespace velaro::platform::gtk
