/*
 * Handles two page commands: opening another window and picking a folder. open_window parses the
 * trimmed address. It sends an address outside the site's allowed set to the system handler, and
 * otherwise builds a site window labelled "w" plus the next number from the shared state.
 * pick_folder opens the folder dialog without waiting and records a chosen folder in the settings
 * store's picked list. settings_set later checks that list before it accepts a download folder.
 */
#include "app/window_commands.h"

#include "app/navigation.h"
#include "app/window_builder.h"
#include "context/config.h"
#include "util/text.h"
#include "util/url.h"

namespace velaro::app {

std::string site_window_title(std::string_view title) {
  // Whitespace is trimmed before the cut, so a title of only spaces falls back to the product
  // name.
  std::string cut = util::take_chars(util::trim_white_space(title), 120);
  return cut.empty() ? std::string(context::kProductName) : cut;
}

std::expected<nlohmann::json, std::string> open_window(platform::Shell& shell,
                                                       std::shared_ptr<model::App> app,
                                                       const std::string& url,
                                                       const std::string& title) {
  auto address = util::Url::parse(util::trim_white_space(url));
  if (!address) return std::unexpected(std::string("Địa chỉ không hợp lệ."));
  // A handled external address also answers true, so true means the request was dealt with, not
  // that a window opened.
  if (!model::is_allowed_url(app->site, *address)) {
    if (auto opened = open_external_url(shell, *address); !opened) {
      return std::unexpected(opened.error());
    }
    return true;
  }
  // Labels such as "w3" come from the counter shared across the app, so they differ from "main".
  const std::uint32_t n = app->next_window_number();
  WindowSpec spec{address->href(),  "w" + std::to_string(n), site_window_title(title),
                  kSiteWindowWidth, kSiteWindowHeight,       std::nullopt};
  if (auto built = build_app_window(shell, spec); !built) {
    return std::unexpected("Không mở được cửa sổ mới: " + built.error());
  }
  return true;
}

void pick_folder(platform::Shell& shell, std::shared_ptr<model::App> app,
                 std::function<void(platform::CommandReply)> reply) {
  platform::FolderPickerOptions options;
  options.title = std::string(kPickFolderTitle);
  options.start_folder = model::resolve_download_dir(app->settings_store);
  // The dialog is parented to the main window only when that window exists.
  if (shell.window(kMainLabel)) options.parent_label = std::string(kMainLabel);

  // No thread waits for the user: the answer comes when the dialog closes.
  shell.choose_folder(
      options, [app = std::move(app), reply = std::move(reply)](platform::FolderChoice folder) {
        if (!folder) return reply(std::unexpected(folder.error()));
        // A cancelled dialog arrives as an empty choice and is answered with "" rather than an
        // error.
        if (!*folder) return reply(nlohmann::json(std::string()));
        // The same converted text is both remembered and sent, so a page that sends back exactly
        // what it received names the remembered folder.
        std::string text = util::replace_invalid_utf8((*folder)->string());
        // The user chose it: a page may now make it the download folder.
        model::remember_picked_folder(app->settings_store.picked, text);
        reply(nlohmann::json(std::move(text)));
      });
}

}  // namespace velaro::app
