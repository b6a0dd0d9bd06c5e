// The task commands that open a further site window and the folder picker.
#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/app_state.h"
#include "platform/shell.h"

namespace velaro::app {

inline constexpr double kSiteWindowWidth = 1240;
inline constexpr double kSiteWindowHeight = 820;
inline constexpr std::string_view kPickFolderTitle = "Chọn thư mục lưu tệp tải về";

// Site pages get a window of their own ("w" and the shared counter); other
// addresses go to the system's handler.
std::expected<nlohmann::json, std::string> open_window(platform::Shell& shell,
                                                       std::shared_ptr<model::App> app,
                                                       const std::string& url,
                                                       const std::string& title);

// The title given, trimmed and cut to 120 characters; the product name when empty.
std::string site_window_title(std::string_view title);

// Run from a task: the dialog waits on the blocking pool, and `reply` gets the
// chosen folder, or "" when cancelled, once it answers.
void pick_folder(platform::Shell& shell, std::shared_ptr<model::App> app,
                 std::function<void(platform::CommandReply)> reply);

}  // namespace velaro::app
