/*
 * Answers the boot page's two commands. check_server asks for the site's version file within a
 * time limit and judges only the status line. boot_target hands out a target stored by the
 * deep-link handling once, under the same lock that guards its storing, and otherwise the site's
 * desktop page.
 */
#include "app/boot_commands.h"

#include <mutex>
#include <utility>

namespace velaro::app {

std::expected<nlohmann::json, std::string> check_server(model::App& app,
                                                        std::chrono::milliseconds limit) {
  const std::string unreachable = "Không kết nối được Velaro. Kiểm tra Wi-Fi / mạng rồi thử lại.";
  // With no HTTP client the site counts as unreachable, and no request is tried.
  if (!app.http_client) return std::unexpected(unreachable);
  net::Request request;
  request.url = app.site.base_url + "/desktop/version.json";
  request.timeout = limit;
  auto stream = app.http_client->open(request);
  if (!stream) {
    if (stream.error().kind == net::ErrorKind::Timeout) {
      return std::unexpected(
          std::string("Máy chủ Velaro phản hồi quá lâu. Kiểm tra mạng rồi thử lại."));
    }
    return std::unexpected(unreachable);
  }
  const long status = (*stream)->head().status;
  // The body is never wanted: dropping the stream ends the transfer.
  stream->reset();
  // Any status below 500, 404 included, counts as the site being there. A status such as 503 gives
  // the busy message with its code.
  if (status < 500) return nlohmann::json(true);
  return std::unexpected("Máy chủ Velaro đang bận (mã " + std::to_string(status) +
                         "). Thử lại sau ít phút.");
}

std::string boot_target(model::App& app) {
  std::lock_guard lock(app.pending_boot_target_lock);
  // Clearing the target in the same step as reading it means a second call gets the desktop page.
  std::optional<std::string> pending = std::exchange(app.pending_boot_target, std::nullopt);
  if (pending) return std::move(*pending);
  return app.site.base_url + "/desktop/";
}

}  // namespace velaro::app
