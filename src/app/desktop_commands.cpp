/*
 * Carries out the notify and set_badge commands. notify cuts the title to 100 characters and the
 * body to 400, and replies from the shell's callback. set_badge clamps the count.
 */
#include "app/desktop_commands.h"

#include <algorithm>

#include "app/window_builder.h"
#include "util/text.h"

namespace velaro::app {

void notify(platform::Shell& shell, const std::string& title, const std::string& body,
            std::function<void(platform::CommandReply)> reply) {
  platform::Notification n{util::take_chars(title, 100), util::take_chars(body, 400)};
  shell.notify(n, [reply = std::move(reply)](std::expected<void, std::string> shown) {
    if (!shown) return reply(std::unexpected("Không hiện được thông báo: " + shown.error()));
    reply(nlohmann::json(true));
  });
}

nlohmann::json set_badge(platform::Shell& shell, std::int64_t n) {
  if (!shell.window(kMainLabel)) return true;
  // A count of zero or below clears the badge; 150000 is shown as 99999.
  if (n > 0) {
    (void)shell.set_badge(std::min(n, kMaxBadgeCount));
  } else {
    (void)shell.set_badge(std::nullopt);
  }
  return true;
}

}  // namespace velaro::app
