/*
 * Builds every application window from a WindowSpec. The user agent and theme come from the shared
 * state, an init script carries the allowed-host list, and hooks route navigation, pop-ups,
 * downloads and titles to their handlers. create_main_window and show_main_window both go through
 * build_app_window, so the main window gets the same setup as site windows. The state must already
 * be registered with the shell before any window is built.
 */
#include "app/window_builder.h"

#include <cstdio>

#include "app/bridge_script.h"
#include "app/navigation.h"
#include "dl/program_state.h"
#include "dl/web_download_policy.h"
#include "util/json.h"

namespace velaro::app {

// Any other text, including an empty string, falls back to following the system theme.
platform::Theme parse_theme(std::string_view theme) {
  if (theme == "light") return platform::Theme::Light;
  if (theme == "dark") return platform::Theme::Dark;
  return platform::Theme::System;
}

std::string host_list_json(const std::vector<std::string>& hosts) {
  try {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& h : hosts) list.push_back(h);
    // With the strict handler, a host that is not valid UTF-8 throws, and the whole list becomes
    // "[]" rather than a partial list. For example, {"a.vn"} dumps compactly as ["a.vn"].
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

std::string bridge_script_for(const std::vector<std::string>& hosts) {
  std::string script(kBridgeScript);
  const std::string list = host_list_json(hosts);
  constexpr std::string_view kPlaceholder = "__VLN_HOSTS__";
  // The search resumes after the inserted list, so a list that contains the placeholder text is
  // never replaced again. For example, a placeholder at 10 with an 8-character list resumes at 18.
  for (auto at = script.find(kPlaceholder); at != std::string::npos;
       at = script.find(kPlaceholder, at + list.size())) {
    script.replace(at, kPlaceholder.size(), list);
  }
  return script;
}

namespace {

// The shell outlives every window, so the hooks keep a pointer to it; a
// window may outlive the shell's hold on the state, so they own the state.
platform::WindowHooks make_hooks(platform::Shell& shell, std::shared_ptr<model::App> app,
                                 bool is_main) {
  platform::WindowHooks hooks;
  hooks.on_navigation = [shell = &shell, app](platform::Window& from,
                                              const platform::NavigationRequest& request) {
    return handle_navigation(*shell, from, request);
  };
  // The site is copied when the window is built, so later changes to app->site do not reach this
  // window's pop-up decisions.
  hooks.on_new_window = [shell = &shell, app, site = app->site](
                            platform::Window&, const platform::NewWindowRequest& request) {
    return handle_new_window(*shell, site, request);
  };
  hooks.on_download_requested = [shell = &shell](platform::Window&,
                                                 const platform::DownloadRequested& request) {
    return dl::handle_download_requested(*shell, request);
  };
  hooks.on_download_finished = [shell = &shell](platform::Window&,
                                                const platform::DownloadFinished& finished) {
    dl::handle_download_finished(*shell, finished);
  };
  // The main window gets no title hook, so its title stays as it was built.
  if (!is_main) hooks.on_title_changed = &handle_title_changed;
  return hooks;
}

}  // namespace

std::expected<std::shared_ptr<platform::Window>, std::string> build_app_window(
    platform::Shell& shell, const WindowSpec& spec) {
  std::shared_ptr<model::App> held = dl::try_app_state(shell);
  if (!held) dl::app_state_missing();
  const model::App& app = *held;
  const std::vector<std::string> hosts = app.site.allowed_hosts;
  const bool is_main = spec.label == kMainLabel;

  platform::WindowOptions options;
  options.label = spec.label;
  options.url = spec.url;
  options.title = spec.title;
  options.user_agent = app.user_agent;
  options.theme = parse_theme(model::settings_snapshot(app.settings_store).theme);
  options.init_script = bridge_script_for(hosts);
  // The bridge script goes only into the top-level document, not into frames.
  options.init_script_main_frame_only = true;
  options.drag_drop_handler = false;
  options.zoom_shortcuts = true;
  options.inner_size = {spec.width, spec.height};
  options.min_inner_size = platform::Size{kMinWidth, kMinHeight};
  // Only the main window is centred. Pop-up features may then override the position and size, and
  // they are the only source of an opener.
  options.center = is_main;
  if (spec.features) {
    if (spec.features->position) options.position = spec.features->position;
    if (spec.features->size) options.inner_size = *spec.features->size;
    options.opener = spec.features->opener;
  }
  // Every read through `app` is done above this line, because `held` is moved here. The hooks then
  // own the state, which keeps `app` valid for the window's life.
  options.hooks = make_hooks(shell, std::move(held), is_main);
  return shell.create_window(std::move(options));
}

std::expected<std::shared_ptr<platform::Window>, std::string> create_main_window(
    platform::Shell& shell) {
  return build_app_window(
      shell, WindowSpec{"index.html", std::string(kMainLabel), "Velaro", 1320, 860, std::nullopt});
}

void show_main_window(platform::Shell& shell) {
  // An existing main window is restored, shown and focused, and each step's result is ignored.
  if (auto main = shell.window(kMainLabel)) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
    return;
  }
  // This function has no error return, so a failed rebuild is only reported on stderr.
  if (auto built = create_main_window(shell); !built) {
    std::fprintf(stderr, "không mở lại được cửa sổ chính: %s\n", built.error().c_str());
  }
}

}  // namespace velaro::app
