// The two user settings, their store in the application state, and loading
// them from settings.json.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/picked_folders.h"
#include "util/owned_fd.h"

namespace velaro::model {

struct Settings {
  std::string theme = "auto";
  std::string dl_dir;
  bool operator==(const Settings&) const = default;
};

bool is_valid_theme(std::string_view theme);

// Never fails: a missing, unreadable or invalid file gives the defaults.
Settings load_settings(const std::filesystem::path& file);
// The same rules applied to bytes already read.
Settings parse_settings(std::string_view bytes);

struct SettingsStore {
  std::filesystem::path settings_path;
  std::filesystem::path default_download_dir;
  mutable std::mutex lock;
  Settings current;  // guarded by lock
  PickedFolders picked;
};

Settings settings_snapshot(const SettingsStore& store);

// The download folder in effect. The chosen folder counts when its absolute path leads to a
// folder now with no link on the way and, when the picker gave it in this run, that folder
// is still the one picked; otherwise, as for a folder that is gone, the default one (neither
// tested nor created here).
struct DownloadDir {
  std::filesystem::path path;
  util::OwnedFd fd;  // the chosen folder, open since its check; none for the default folder
};
DownloadDir open_download_dir(const SettingsStore& store);
std::filesystem::path resolve_download_dir(const SettingsStore& store);

// Whether `folder`, stored as the chosen folder, would count now.
bool chosen_folder_counts(const SettingsStore& store, const std::string& folder);

// The default download folder: Downloads, else home + "Downloads", else the
// temporary folder; then the product name. Not created here.
std::filesystem::path default_download_dir(const std::optional<std::filesystem::path>& downloads,
                                           const std::optional<std::filesystem::path>& home,
                                           const std::filesystem::path& temp,
                                           std::string_view product_name);

}  // namespace velaro::model
