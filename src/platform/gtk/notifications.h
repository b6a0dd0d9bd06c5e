// Desktop notifications and the launcher entry's badge.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// `app_id` names the desktop entry (without ".desktop") the notification
// belongs to. The body is escaped where the server renders body markup.
// Returns at once; `done` gets the answer once, in the calling thread's
// default main context.
void send_notification(const std::string& app_id, const std::string& app_name,
                       const Notification& notification, ServiceDone done);

// Shows `count` on the launcher entry `desktop_id` (without ".desktop"), or hides it.
std::expected<void, std::string> set_launcher_badge(const std::string& desktop_id,
                                                    std::optional<std::int64_t> count);

}  // namespace velaro::platform::gtk
