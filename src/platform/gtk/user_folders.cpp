#include "platform/gtk/user_folders.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace velaro::platform::gtk {

namespace {

namespace fs = std::filesystem;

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

}  // namespace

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
