// The commands that reach the desktop: a notification and the badge count.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell.h"

namespace velaro::app {

inline constexpr std::int64_t kMaxBadgeCount = 99999;

// Replies once the notification service has answered; nothing waits meanwhile.
void notify(platform::Shell& shell, const std::string& title, const std::string& body,
            std::function<void(platform::CommandReply)> reply);

// Nothing to badge without the main window; the shell's answer is ignored.
nlohmann::json set_badge(platform::Shell& shell, std::int64_t n);

}  // namespace velaro::app
