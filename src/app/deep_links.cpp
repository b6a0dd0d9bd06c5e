#include "app/deep_links.h"

#include "app/window_builder.h"
#include "model/app_state.h"

namespace velaro::app {

void handle_deep_links(platform::Shell& shell, const std::vector<std::string>& links) {
  (void)model::app_state(shell);
  for (const auto& link : links) {
    if (link.rfind("tarvik:", 0) != 0) continue;
    show_main_window(shell);
  }
}

void on_second_instance(platform::Shell& shell, std::vector<std::string>, std::filesystem::path) {
  // The shell has already handed the arguments to the deep-link listener.
  show_main_window(shell);
}

void on_deep_link_event(platform::Shell& shell, std::vector<std::string> links) {
  handle_deep_links(shell, links);
}

void handle_menu_event(platform::Shell& shell, const std::string& id) {
  if (id == "cmd:show-main") {
    if (auto main = shell.window(kMainLabel)) {
      (void)main->unminimize();
      (void)main->show();
      (void)main->set_focus();
    }
  }
}

}  // namespace velaro::app
