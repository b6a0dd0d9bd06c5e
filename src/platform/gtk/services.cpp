#include "platform/gtk/services.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "platform/gtk/runtime.h"
#include "platform/guarded.h"
#include "util/replace_file.h"

namespace velaro::platform::gtk {

namespace {

namespace fs = std::filesystem;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, VariantUnref>;

constexpr int kBusTimeoutMs = 5'000;

// GVariant strings must be UTF-8.
std::string valid_utf8(const std::string& text) {
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

std::string error_text(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// One connection of our own, kept for the process: one dropped right after
// emitting a signal may close before the signal leaves. Not GLib's shared
// one, which would stay closed after the bus goes away and end the process.
std::expected<GObjectPtr<GDBusConnection>, std::string> session_bus() {
  static std::mutex mutex;
  static GDBusConnection* cached = nullptr;
  std::lock_guard lock(mutex);
  if (cached && !g_dbus_connection_is_closed(cached)) {
    return GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(cached)));
  }
  GError* raw = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!address) return std::unexpected("no session bus: " + error_text(error.get()));
  raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  error.reset(raw);
  if (!bus) return std::unexpected("no session bus: " + error_text(error.get()));
  if (cached) g_object_unref(cached);
  cached = G_DBUS_CONNECTION(g_object_ref(bus.get()));
  return bus;
}

// The temporary sibling keeps readers from ever seeing half a file.
std::expected<void, std::string> write_file_atomic(const fs::path& path, const std::string& data) {
  fs::path temp = path;
  temp += ".tmp";
  auto replaced = util::replace_file(path, temp, data);
  if (!replaced) {
    if (replaced.error().step == util::ReplaceFileError::Step::CreateFolder)
      return std::unexpected("cannot create " + path.parent_path().string() + ": " +
                             replaced.error().message);
    return std::unexpected("cannot write " + path.string() + ": " + replaced.error().message);
  }
  return {};
}

// The whole file, or "" when there is none.
std::expected<std::string, std::string> read_file_if_any(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::string();
  if (!fs::is_regular_file(path, ec)) return std::unexpected(path.string() + " is not a file");
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    return std::unexpected("cannot read " + path.string() + ": " + e.what());
  }
}

std::optional<fs::path> env_path(const char* name, bool must_be_absolute) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  fs::path p(value);
  // Relative XDG paths are invalid and to be ignored.
  if (must_be_absolute && !p.is_absolute()) return std::nullopt;
  return p;
}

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
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool has_control_char(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Quotes the program path for an Exec key: the field-code and quoting rules
// first, then the escapes of desktop-file strings.
std::string exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Sets `desktop_file` as the default of each scheme in the [Default
// Applications] group, keeping every other line as it was.
std::string set_default_scheme_handlers(const std::string& text,
                                        const std::vector<std::string>& schemes,
                                        const std::string& desktop_file) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.emplace_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  auto is_group = [](const std::string& line) {
    auto t = trim(line);
    return !t.empty() && t.front() == '[';
  };
  std::optional<std::size_t> header;
  for (std::size_t i = 0; i < lines.size() && !header; ++i) {
    if (trim(lines[i]) == "[Default Applications]") header = i;
  }
  if (!header) {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back("[Default Applications]");
    header = lines.size() - 1;
  }
  const std::size_t begin = *header + 1;
  for (const auto& scheme : schemes) {
    const std::string key = "x-scheme-handler/" + scheme;
    const std::string entry = key + "=" + desktop_file + ";";
    std::size_t end = begin;
    while (end < lines.size() && !is_group(lines[end])) ++end;
    bool replaced = false;
    for (std::size_t i = begin; i < end;) {
      auto eq = lines[i].find('=');
      if (eq != std::string::npos && trim(std::string_view(lines[i]).substr(0, eq)) == key) {
        if (!replaced) {
          lines[i] = entry;
          replaced = true;
          ++i;
        } else {
          // A later duplicate would win over ours.
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
          --end;
        }
      } else {
        ++i;
      }
    }
    if (!replaced) {
      std::size_t at = end;
      while (at > begin && trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
  }
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

}  // namespace

std::expected<void, std::string> open_with_default(const std::string& url_or_path) {
  if (url_or_path.empty()) return std::unexpected("nothing to open");
  std::string uri;
  GCharPtr scheme(url_or_path.front() == '/' ? nullptr : g_uri_parse_scheme(url_or_path.c_str()));
  if (scheme) {
    uri = url_or_path;
  } else {
    std::error_code ec;
    fs::path path = fs::absolute(url_or_path, ec);
    if (ec) return std::unexpected(url_or_path + ": " + ec.message());
    GError* raw = nullptr;
    GCharPtr file_uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    if (!file_uri) return std::unexpected(error_text(error.get()));
    uri = file_uri.get();
  }
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    GErrorPtr error(raw);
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
  return request.release();
}
template <typename T>
std::unique_ptr<T> take_from_glib(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

struct Launch {
  ServiceDone done;
};

// Opens a local path with its default handler without waiting for it.
void open_path_async(const fs::path& path, ServiceDone done) {
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  GErrorPtr error(raw);
  if (!uri) {
    done(std::unexpected(error_text(error.get())));
    return;
  }
  g_app_info_launch_default_for_uri_async(
      uri.get(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto launch = take_from_glib<Launch>(data);
        guarded("open with default", [&] {
          GError* raw = nullptr;
          const bool ok = g_app_info_launch_default_for_uri_finish(result, &raw);
          GErrorPtr error(raw);
          launch->done(ok ? Outcome{} : std::unexpected(error_text(error.get())));
        });
      },
      hand_to_glib(std::make_unique<Launch>(Launch{std::move(done)})));
}

struct FileManagerCall {
  fs::path fallback;  // opened when no file manager answers
  ServiceDone done;
};

// Asks the desktop's file manager to show the path; when none answers (none
// on the bus, an error or no answer in time), opens `fallback` instead.
void file_manager_show(const char* method, const fs::path& path, fs::path fallback,
                       ServiceDone done) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  auto bus = uri ? session_bus() : std::unexpected(std::string());
  if (!bus) {
    open_path_async(fallback, std::move(done));
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  g_dbus_connection_call(
      bus->get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", method, g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto call = take_from_glib<FileManagerCall>(data);
        guarded("file manager", [&] {
          GError* raw = nullptr;
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          GErrorPtr error(raw);
          if (reply) {
            call->done({});
            return;
          }
          open_path_async(call->fallback, std::move(call->done));
        });
      },
      hand_to_glib(std::make_unique<FileManagerCall>(
          FileManagerCall{std::move(fallback), std::move(done)})));
}

struct NotifyCall {
  GObjectPtr<GDBusConnection> bus;
  std::string app_name;
  std::string desktop_entry;
  std::string title;
  std::string body;
  ServiceDone done;
};

bool advertises(GVariant* capabilities, std::string_view wanted) {
  GVariantIter* names = nullptr;
  g_variant_get(capabilities, "(as)", &names);
  bool found = false;
  const char* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = wanted == name;
  g_variant_iter_free(names);
  return found;
}

void send_notify(std::unique_ptr<NotifyCall> call) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(call->desktop_entry.c_str()));
  GDBusConnection* bus = call->bus.get();
  GVariant* args = g_variant_new("(susssasa{sv}i)", call->app_name.c_str(), 0u, "",
                                 call->title.c_str(), call->body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto call = take_from_glib<NotifyCall>(data);
        guarded("notification", [&] {
          GError* raw = nullptr;
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          GErrorPtr error(raw);
          call->done(reply ? Outcome{} : std::unexpected(error_text(error.get())));
        });
      },
      hand_to_glib(std::move(call)));
}

}  // namespace

void reveal_file(const fs::path& file, ServiceDone done) {
  std::error_code ec;
  fs::path path = fs::absolute(file, ec);
  if (ec) return done(std::unexpected(file.string() + ": " + ec.message()));
  // Without a file manager, its folder at least.
  if (!path.has_parent_path()) return done(std::unexpected(path.string() + " has no folder"));
  fs::path folder = path.parent_path();
  file_manager_show("ShowItems", path, std::move(folder), std::move(done));
}

void show_folder(const fs::path& folder, ServiceDone done) {
  std::error_code ec;
  fs::path path = fs::absolute(folder, ec);
  if (ec) return done(std::unexpected(folder.string() + ": " + ec.message()));
  file_manager_show("ShowFolders", path, path, std::move(done));
}

void send_notification(const std::string& app_id, const std::string& app_name,
                       const Notification& notification, ServiceDone done) {
  auto bus = session_bus();
  if (!bus) return done(std::unexpected(bus.error()));
  auto call = std::make_unique<NotifyCall>(
      NotifyCall{std::move(*bus), valid_utf8(app_name), valid_utf8(app_id),
                 valid_utf8(notification.title), valid_utf8(notification.body), std::move(done)});
  // A server that renders body markup would read "<" and "&" as markup; one
  // that does not shows the body as it is sent, so it is escaped only for the
  // former. The summary is plain text for every server.
  GDBusConnection* connection = call->bus.get();
  g_dbus_connection_call(
      connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto call = take_from_glib<NotifyCall>(data);
        guarded("notification", [&] {
          GError* raw = nullptr;
          GVariantPtr caps(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          GErrorPtr error(raw);
          if (!caps) {
            call->done(std::unexpected(error_text(error.get())));
            return;
          }
          if (advertises(caps.get(), "body-markup")) {
            GCharPtr escaped(g_markup_escape_text(call->body.c_str(), -1));
            call->body = escaped.get();
          }
          send_notify(std::move(call));
        });
      },
      hand_to_glib(std::move(call)));
}

std::expected<void, std::string> set_launcher_badge(const std::string& desktop_id,
                                                    std::optional<std::int64_t> count) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  const std::string app_uri = "application://" + valid_utf8(desktop_id) + ".desktop";
  // Any object path will do; docks match the application URI.
  std::string object_path = "/com/canonical/unity/launcherentry/";
  for (char c : desktop_id) object_path += g_ascii_isalnum(c) ? c : '_';
  if (desktop_id.empty()) object_path += "app";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  GError* raw = nullptr;
  if (!g_dbus_connection_emit_signal(bus->get(), nullptr, object_path.c_str(),
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri.c_str(), &props), &raw)) {
    GErrorPtr error(raw);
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
  std::optional<std::promise<PickResult>> promise{std::in_place};

  void finish(PickResult value) {
    std::lock_guard lock(mutex);
    if (!promise) return;
    promise->set_value(std::move(value));
    promise.reset();
  }
};

struct UnrunGuard {
  explicit UnrunGuard(std::shared_ptr<Pick> p) : pick(std::move(p)) {}
  UnrunGuard(const UnrunGuard&) = delete;  // a stray copy would settle the pick early
  UnrunGuard& operator=(const UnrunGuard&) = delete;
  std::shared_ptr<Pick> pick;
  bool ran = false;
  ~UnrunGuard() {
    if (!ran) pick->finish(std::nullopt);
  }
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& pick = *static_cast<std::shared_ptr<Pick>*>(data);
  PickResult result;
  if (response == GTK_RESPONSE_ACCEPT) {
    GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    if (file) {
      GCharPtr path(g_file_get_path(file.get()));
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
  if (runtime.on_ui_thread()) {
    // Waiting here would stop the very loop that runs the dialog.
    std::fprintf(stderr, "velaro: the folder picker was called on the UI thread\n");
    return std::nullopt;
  }
  auto pick = std::make_shared<Pick>();
  auto future = pick->promise->get_future();
  std::optional<std::stop_callback<std::function<void()>>> on_shutdown;
  if (auto* gtk_runtime = dynamic_cast<GtkRuntime*>(&runtime)) {
    on_shutdown.emplace(gtk_runtime->shutdown_token(),
                        std::function<void()>([pick] { pick->finish(std::nullopt); }));
  }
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
  guard.reset();
  try {
    return future.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- scheme registration and folders --------------------------------------------

std::expected<void, std::string> register_scheme_handlers(const std::string& identifier,
                                                          const std::string& product_name,
                                                          const std::vector<std::string>& schemes) {
  if (identifier.empty() || identifier.find('/') != std::string::npos ||
      has_control_char(identifier)) {
    return std::unexpected("invalid application identifier: " + identifier);
  }
  if (has_control_char(product_name)) return std::unexpected("invalid product name");
  std::vector<std::string> lower;
  for (const auto& scheme : schemes) {
    // Checked before anything is written: a bad name would corrupt both files.
    if (!valid_scheme(scheme)) return std::unexpected("invalid URL scheme: " + scheme);
    GCharPtr down(g_ascii_strdown(scheme.c_str(), -1));
    lower.emplace_back(down.get());
  }
  if (lower.empty()) return {};

  const KnownFolders folders = known_folders();
  if (!folders.data_home) return std::unexpected("no per-user data folder (HOME is not set)");
  if (!folders.config_home)
    return std::unexpected("no per-user configuration folder (HOME is not set)");

  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find this program's file: " + ec.message());
  if (has_control_char(exe.string()))
    return std::unexpected("the program's path cannot be registered");

  const std::string desktop_file = identifier + ".desktop";
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + product_name +
                      "\nIcon=" + identifier + "\nExec=" + exec_argument(exe.string()) +
                      " %u\nTerminal=false\nMimeType=";
  for (const auto& s : lower) entry += "x-scheme-handler/" + s + ";";
  entry += "\n";
  const fs::path entry_path = *folders.data_home / "applications" / desktop_file;
  auto old_entry = read_file_if_any(entry_path);
  if (!old_entry) return std::unexpected(old_entry.error());
  // Every start registers again; a file that already says it is left alone.
  if (*old_entry != entry) {
    if (auto w = write_file_atomic(entry_path, entry); !w) return w;
  }

  fs::path mimeapps = *folders.config_home / "mimeapps.list";
  // Write through a link (dot-file managers keep these in a repository).
  if (fs::is_symlink(mimeapps, ec)) {
    auto target = fs::canonical(mimeapps, ec);
    if (!ec) mimeapps = target;
  }
  auto current = read_file_if_any(mimeapps);
  if (!current) return std::unexpected(current.error());
  const std::string updated = set_default_scheme_handlers(*current, lower, desktop_file);
  if (updated == *current) return {};
  return write_file_atomic(mimeapps, updated);
}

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
    const bool is_home = (glib_home && same_folder(downloads, glib_home)) ||
                         (k.home && same_folder(downloads, *k.home));
    if (!is_home) k.downloads = downloads;
  }
  k.temp = g_get_tmp_dir();
  return k;
}

}  // namespace velaro::platform::gtk
