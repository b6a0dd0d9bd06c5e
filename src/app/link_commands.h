// Links and folders handed to the system: open_external and open_path.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "model/app_state.h"
#include "platform/shell.h"

namespace velaro::app {

std::expected<nlohmann::json, std::string> open_external(platform::Shell& shell,
                                                         const std::string& url);

// Opens the download folder, a folder inside it, or shows a file inside it
// in its folder; nothing outside the download folder. Replies at once on a
// refusal, else once the file manager has answered.
void open_path(platform::Shell& shell, model::App& app, const std::string& path,
               std::function<void(platform::CommandReply)> reply);

}  // namespace velaro::app
