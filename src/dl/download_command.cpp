#include "dl/download_command.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "context/config.h"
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

constexpr std::string_view kNoName = "Tệp tải về";

using Reply = std::function<void(platform::CommandReply)>;

// What the steps after the folder need.
struct Pending {
  platform::Shell* shell;
  std::shared_ptr<model::App> app;
  util::Url address;
  DownloadFolder folder;
  std::string cleaned;
  std::string id;
  Reply reply;
};

void start_transfer(Pending& p, std::optional<std::string> cookie) {
  run_download(*p.shell, std::move(p.app), p.id, std::move(p.address), std::move(p.folder),
               std::move(p.cleaned), std::move(cookie));
  p.reply(nlohmann::json(p.id));
}

// The engine answers the query on the UI thread; nothing waits for it here.
void with_cookie_header(std::shared_ptr<Pending> p) {
  platform::Shell& shell = *p->shell;
  std::shared_ptr<platform::Window> window = shell.window(context::kMainLabel);
  if (!window) {
    auto all = shell.windows();
    if (!all.empty()) window = all.front();
  }
  if (!window) {
    start_transfer(*p, std::nullopt);
    return;
  }
  const std::string href = p->address.href();
  window->cookie_header(href, [p = std::move(p)](std::expected<std::string, std::string> got) {
    std::optional<std::string> cookie;
    if (got && !got->empty()) cookie = std::move(*got);
    // Off the UI thread, where the transfer belongs; a dropped task leaves
    // the entry in "run" and the page's call unanswered, as at any quit.
    platform::Runtime& runtime = p->shell->runtime();
    runtime.spawn(
        [p, cookie = std::move(cookie)]() mutable { start_transfer(*p, std::move(cookie)); });
  });
}

void after_folder(std::shared_ptr<Pending> p, std::string_view name) {
  std::string cleaned = sanitize_file_name(name);
  std::string display = cleaned;
  if (display.empty()) {
    if (auto from_url = file_name_from_url(p->address)) {
      display = sanitize_file_name(*from_url);
    } else {
      display = std::string(kNoName);
    }
  }
  p->cleaned = std::move(cleaned);
  p->id = model::register_download(p->app->download_table, p->address.href(), display,
                                   join_download_path(p->folder.path, display));
  if (model::is_allowed_url(p->app->site, p->address)) {
    with_cookie_header(std::move(p));
  } else {
    start_transfer(*p, std::nullopt);
  }
}

}  // namespace

void download(platform::Shell& shell, std::shared_ptr<model::App> app, std::string_view url,
              std::string_view name, std::string_view sub, Reply reply) {
  auto address = util::Url::parse(util::trim_white_space(url));
  if (!address) return reply(std::unexpected("Địa chỉ tải không hợp lệ."));
  if (address->scheme_view() != "http" && address->scheme_view() != "https") {
    return reply(std::unexpected("Chỉ tải được tệp từ địa chỉ web."));
  }

  auto p = std::make_shared<Pending>(
      Pending{&shell, app, std::move(*address), {}, {}, {}, std::move(reply)});
  // The sub-folder levels are made beneath the open download folder, so a level that is a
  // link out of it is refused rather than followed.
  platform::run_blocking_then(
      shell.runtime(),
      // Resolved here, on the blocking pool: the check opens the folder that is then used.
      [app, sub_path = safe_sub_path(sub)] {
        return open_download_folder(model::open_download_dir(app->settings_store), sub_path);
      },
      [p = std::move(p), name = std::string(name)](
          std::expected<std::expected<DownloadFolder, std::error_code>, std::string> made) {
        if (!made) {
          return p->reply(std::unexpected("Không tạo được thư mục tải về: " + made.error()));
        }
        if (!*made) {
          return p->reply(
              std::unexpected("Không tạo được thư mục tải về: " + made->error().message()));
        }
        p->folder = std::move(**made);
        after_folder(p, name);
      });
}

}  // namespace velaro::dl
