/*
 * Opens addresses and paths with the desktop's default handler, and asks the FileManager1 bus
 * service to show files or folders. open_with_default blocks until the launch is done. reveal_file
 * and show_folder make the path absolute and call the file manager; when that cannot be done or
 * fails, they open a fallback path with open_path_async instead. Each request reaches `done` once,
 * either from the bus reply or from GIO's launch result. Launch and FileManagerCall carry `done`
 * through the C callbacks as heap holders.
 */
#include "platform/gtk/open_services.h"

#include <memory>
#include <system_error>

#include "platform/gtk/desktop_bus.h"
#include "platform/gtk/glib_ref.h"
#include "platform/guarded.h"

namespace velaro::platform::gtk {

namespace {

namespace fs = std::filesystem;

using Outcome = std::expected<void, std::string>;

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
    // g_filename_to_uri accepts only an absolute path, which is why fs::absolute runs first.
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

// Boxed so the C callback can reach `done` through GLib's single data pointer; take_from_glib
// takes ownership back there.
struct Launch {
  ServiceDone done;
};

// Opens a local path with its default handler without waiting for it.
void open_path_async(const fs::path& path, ServiceDone done) {
  GRef<GError> error;
  auto uri = adopt(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) {
    done(std::unexpected(error_text(error.get())));
    return;
  }
  g_app_info_launch_default_for_uri_async(
      uri.get(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto launch = take_from_glib<Launch>(data);
        guarded("open with default", [&] {
          GRef<GError> error;
          const bool ok = g_app_info_launch_default_for_uri_finish(result, error.out());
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
  // A path that cannot become a URI goes to the fallback just as a missing bus does. The empty
  // error is never shown, since the fallback's own result is what reaches `done`.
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
        // Only a successful reply ends here. Any failure opens the fallback, and `done` gets the
        // fallback's result, not the bus error.
        if (reply) return call->done({});
        open_path_async(call->fallback, std::move(call->done));
      });
}

}  // namespace

void reveal_file(const fs::path& file, ServiceDone done) {
  std::error_code ec;
  fs::path path = fs::absolute(file, ec);
  if (ec) return done(std::unexpected(file.string() + ": " + ec.message()));
  // Without a file manager, its folder at least.
  if (!path.has_parent_path()) return done(std::unexpected(path.string() + " has no folder"));
  fs::path folder = path.parent_path();
  // The file manager selects the file inside its folder; the fallback opens only the folder, so
  // "/home/u/a.txt" falls back to "/home/u".
  file_manager_show("ShowItems", path, std::move(folder), std::move(done));
}

void show_folder(const fs::path& folder, ServiceDone done) {
  std::error_code ec;
  fs::path path = fs::absolute(folder, ec);
  if (ec) return done(std::unexpected(folder.string() + ": " + ec.message()));
  // The target and the fallback are the same folder: the file manager opens it, or else its
  // default handler does.
  file_manager_show("ShowFolders", path, path, std::move(done));
}

}  // namespace velaro::platform::gtk
