// The settings commands and the safe replacement of settings.json.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/app_state.h"
#include "model/settings.h"
#include "platform/shell.h"

namespace velaro::app {

// {"dl_dir": the folder in effect, "theme": the stored theme}.
nlohmann::json settings_to_json(model::App& app);

std::expected<nlohmann::json, std::string> settings_get(model::App& app);
// Saves first, then changes memory, then re-themes every window if the theme changed.
std::expected<nlohmann::json, std::string> settings_set(platform::Shell& shell, model::App& app,
                                                        const nlohmann::json& patch);

// The four-line pretty form, no final line break.
std::string settings_file_json(const model::Settings& settings);
std::filesystem::path settings_tmp_path(const std::filesystem::path& settings_path);

}  // namespace velaro::app
