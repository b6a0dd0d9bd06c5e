/*
 * Builds the application state once at startup and wires the shell's handlers around it. It
 * resolves the config folder and the default download folder, builds the HTTP client, loads
 * settings.json, and hands the state to dl::manage_app_state. Only then does it register the menu
 * and deep-link handling and make sure the main window exists. Any failure before that hand-over
 * returns its error, and no state is registered.
 */
#include "app/setup.h"

#include <memory>

#include "app/deep_links.h"
#include "app/window_builder.h"
#include "context/config.h"
#include "dl/program_state.h"
#include "net/http_client.h"

namespace velaro::app {

std::expected<void, std::string> setup(platform::Shell& shell, std::string user_agent,
                                       model::Site site) {
  auto config_dir = shell.app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());

  const platform::KnownFolders folders = shell.known_folders();
  std::filesystem::path download_dir = model::default_download_dir(
      folders.downloads, folders.home, folders.temp, context::kProductName);

  net::ClientOptions client_options;
  client_options.user_agent = user_agent;
  auto client = net::HttpClient::build(client_options);
  if (!client) return std::unexpected(client.error());

  auto app = std::make_shared<model::App>();
  app->site = std::move(site);
  app->settings_store.settings_path = *config_dir / "settings.json";
  app->settings_store.default_download_dir = std::move(download_dir);
  app->settings_store.current = model::load_settings(app->settings_store.settings_path);
  app->http_client = std::move(*client);
  app->user_agent = std::move(user_agent);
  // This must come before handle_deep_links and create_main_window, because build_app_window reads
  // the state back through dl::try_app_state.
  dl::manage_app_state(shell, std::move(app));

  shell.add_menu_handler(&handle_menu_event);

  // The files it may rewrite are not needed to show the first page.
  shell.runtime().spawn_blocking([&shell] { (void)shell.register_deep_link_schemes(); });
  shell.listen_app_event(kDeepLinkEvent, &on_deep_link_event);
  if (auto links = shell.launch_deep_links(); links && !links->empty()) {
    handle_deep_links(shell, *links);
  }

  // A window labelled "main" that already exists at this point is kept, and no second one is
  // built.
  if (!shell.window(kMainLabel)) {
    if (auto main = create_main_window(shell); !main) return std::unexpected(main.error());
  }
  return {};
}

}  // namespace velaro::app
