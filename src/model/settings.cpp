#include "model/settings.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "util/json.h"
#include "util/path_rules.h"

namespace velaro::model {

bool is_valid_theme(std::string_view theme) {
  return theme == "auto" || theme == "light" || theme == "dark";
}

namespace {

std::optional<Settings> read_shape(const nlohmann::json& value) {
  Settings s;
  if (value.is_object()) {
    // A duplicate key was already refused by the strict reader.
    for (const auto& [key, v] : value.items()) {
      if (key != "theme" && key != "dl_dir") continue;
      if (!v.is_string()) return std::nullopt;
      (key == "theme" ? s.theme : s.dl_dir) = v.get<std::string>();
    }
    return s;
  }
  if (value.is_array()) {
    if (value.size() > 2) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return std::nullopt;
      (i == 0 ? s.theme : s.dl_dir) = value[i].get<std::string>();
    }
    return s;
  }
  return std::nullopt;
}

}  // namespace

Settings parse_settings(std::string_view bytes) {
  Settings s;
  if (auto value = util::parse_strict_json(bytes)) {
    if (auto read = read_shape(*value)) s = std::move(*read);
  }
  if (!is_valid_theme(s.theme)) s.theme = "auto";
  return s;
}

Settings load_settings(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return Settings{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Settings{};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Settings{};
  return parse_settings(bytes);
}

Settings settings_snapshot(const SettingsStore& store) {
  std::lock_guard guard(store.lock);
  return store.current;
}

std::filesystem::path resolve_download_dir(const SettingsStore& store) {
  const Settings now = settings_snapshot(store);
  if (!now.dl_dir.empty() && util::is_absolute_native_path(now.dl_dir)) {
    std::error_code ec;
    const std::filesystem::path chosen(now.dl_dir);
    if (std::filesystem::is_directory(chosen, ec)) return chosen;
  }
  return store.default_download_dir;
}

std::filesystem::path default_download_dir(const std::optional<std::filesystem::path>& downloads,
                                           const std::optional<std::filesystem::path>& home,
                                           const std::filesystem::path& temp,
                                           std::string_view product_name) {
  std::filesystem::path base = downloads ? *downloads : home ? *home / "Downloads" : temp;
  return base / std::string(product_name);
}

}  // namespace velaro::model
