#include "dl/download_command.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "dl/download_folder.h"
#include "dl/file_naming.h"
#include "dl/transfer.h"
#include "model/download_table.h"
#include "model/settings.h"
#include "model/site.h"
#include "platform/blocking.h"
#include "util/text.h"
#include "util/url.h"

namespace velaro::dl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kNoName = "Tệp tải về";

std::optional<std::string> cookie_header_for(platform::Shell& shell, const util::Url& address) {
  std::shared_ptr<platform::Window> window = shell.window(kMainLabel);
  if (!window) {
    auto all = shell.windows();
    if (all.empty()) return std::nullopt;
    window = all.front();
  }
  auto header = platform::run_blocking_and_wait(shell.runtime(), [window, href = address.href()] {
    auto promise = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto answer = promise->get_future();
    window->cookie_header(href, [promise](std::expected<std::string, std::string> r) {
      promise->set_value(std::move(r));
    });
    return answer.get();
  });
  if (!header || !*header || (*header)->empty()) return std::nullopt;
  return **header;
}

}  // namespace

std::expected<nlohmann::json, std::string> download(platform::Shell& shell,
                                                    std::shared_ptr<model::App> app,
                                                    std::string_view url, std::string_view name,
                                                    std::string_view sub) {
  auto address = util::Url::parse(util::trim_white_space(url));
  if (!address) return std::unexpected("Địa chỉ tải không hợp lệ.");
  if (address->scheme_view() != "http" && address->scheme_view() != "https") {
    return std::unexpected("Chỉ tải được tệp từ địa chỉ web.");
  }

  // The sub-folder levels are made beneath the open download folder, so a level that is a
  // link out of it is refused rather than followed.
  auto created = platform::run_blocking_and_wait(
      shell.runtime(),
      [root = model::resolve_download_dir(app->settings_store), sub_path = safe_sub_path(sub)] {
        return open_download_folder(root, sub_path);
      });
  if (!created) return std::unexpected("Không tạo được thư mục tải về: background task failed");
  if (!*created) {
    return std::unexpected("Không tạo được thư mục tải về: " + created->error().message());
  }
  DownloadFolder folder = std::move(**created);

  std::string cleaned = sanitize_file_name(name);
  std::string display = cleaned;
  if (display.empty()) {
    if (auto from_url = file_name_from_url(*address)) {
      display = sanitize_file_name(*from_url);
    } else {
      display = std::string(kNoName);
    }
  }
  std::string id = model::register_download(app->download_table, address->href(), display,
                                            join_download_path(folder.path, display));

  std::optional<std::string> cookie;
  if (model::is_allowed_url(app->site, *address)) cookie = cookie_header_for(shell, *address);

  run_download(shell, std::move(app), id, std::move(*address), std::move(folder),
               std::move(cleaned), std::move(cookie));
  return id;
}

}  // namespace velaro::dl
