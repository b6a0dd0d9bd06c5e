// The commands that describe the program, show a notification and set the badge.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "model/app_state.h"
#include "platform/shell.h"

namespace velaro::app {

inline constexpr std::int64_t kMaxBadgeCount = 99999;

// Eight keys: app, arch, dl_dir, engine, ext_login, os, os_name, webview.
nlohmann::json info(platform::Shell& shell, model::App& app);

// Replies once the notification service has answered; nothing waits meanwhile.
void notify(platform::Shell& shell, const std::string& title, const std::string& body,
            std::function<void(platform::CommandReply)> reply);

// Nothing to badge without the main window; the shell's answer is ignored.
nlohmann::json set_badge(platform::Shell& shell, std::int64_t n);

}  // namespace velaro::app
