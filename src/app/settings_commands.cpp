#include "app/settings_commands.h"

#include <system_error>

#include "app/window_builder.h"
#include "util/json.h"
#include "util/replace_file.h"
#include "util/text.h"

namespace velaro::app {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kNotPicked =
    "Chỉ đặt được thư mục tải về đã chọn trong hộp thoại chọn thư mục.";

// A page names only the folder in effect or one the user picked in this run: a script on
// the page must not send downloads to a folder such as ~/.config/autostart.
bool may_set_download_dir(model::App& app, const std::string& folder) {
  if (util::has_control_char(folder)) return false;  // a NUL hides what follows it
  if (folder == model::path_text(model::resolve_download_dir(app.settings_store))) return true;
  return model::was_picked(app.settings_store.picked, folder);
}

std::string save_failed(const std::string& cause) { return "Không lưu được cài đặt: " + cause; }

// A JSON string member as text; any other value (or none) counts as empty.
std::string text_member(const json& patch, std::string_view key) {
  const auto& v = patch.at(std::string(key));
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::expected<void, std::string> save(const fs::path& settings_path, const model::Settings& next) {
  auto replaced =
      util::replace_file(settings_path, settings_tmp_path(settings_path), settings_file_json(next));
  if (!replaced) return std::unexpected(save_failed(replaced.error().message));
  return {};
}

}  // namespace

json settings_to_json(model::App& app) {
  const model::Settings now = model::settings_snapshot(app.settings_store);
  json out = json::object();
  out["theme"] = now.theme;
  out["dl_dir"] =
      util::replace_invalid_utf8(model::resolve_download_dir(app.settings_store).string());
  return out;
}

std::expected<json, std::string> settings_get(model::App& app) { return settings_to_json(app); }

std::expected<json, std::string> settings_set(platform::Shell& shell, model::App& app,
                                              const json& patch) {
  const std::string old_theme = model::settings_snapshot(app.settings_store).theme;
  if (!patch.is_object()) return std::unexpected(std::string("Dữ liệu cài đặt không hợp lệ."));

  model::Settings next = model::settings_snapshot(app.settings_store);
  if (patch.contains("theme")) {
    std::string theme = text_member(patch, "theme");
    if (!model::is_valid_theme(theme))
      return std::unexpected(std::string("Giao diện không hợp lệ."));
    next.theme = std::move(theme);
  }
  if (patch.contains("dl_dir")) {
    const std::string raw = text_member(patch, "dl_dir");
    const std::string folder(util::trim_white_space(raw));
    if (!folder.empty()) {
      // Tested before the folder is looked at, so a page learns nothing of other folders.
      if (!may_set_download_dir(app, folder)) return std::unexpected(std::string(kNotPicked));
      // A picked folder that a link now stands in for, or above, counts as gone.
      if (!model::chosen_folder_counts(app.settings_store, folder)) {
        return std::unexpected(std::string("Thư mục tải về không tồn tại trên máy."));
      }
    }
    next.dl_dir = folder;
  }

  if (auto saved = save(app.settings_store.settings_path, next); !saved) {
    return std::unexpected(saved.error());
  }
  {
    std::lock_guard guard(app.settings_store.lock);
    app.settings_store.current = next;
  }
  if (next.theme != old_theme) {
    const platform::Theme theme = parse_theme(next.theme);
    for (const auto& window : shell.windows()) (void)window->set_theme(theme);
  }
  return settings_to_json(app);
}

std::string settings_file_json(const model::Settings& settings) {
  return util::to_settings_file_text(settings.theme, settings.dl_dir);
}

fs::path settings_tmp_path(const fs::path& settings_path) {
  fs::path tmp = settings_path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

}  // namespace velaro::app
