// The one builder of application windows, and the main window.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/config.h"
#include "model/settings.h"
#include "platform/shell.h"

namespace velaro::app {

struct WindowSpec {
  std::string url;  // an application page ("index.html") or an absolute address
  std::string label;
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<platform::NewWindowFeatures> features;  // pop-ups only
};

using context::kMainLabel;
inline constexpr double kMinWidth = 760;
inline constexpr double kMinHeight = 520;

std::expected<std::shared_ptr<platform::Window>, std::string> build_app_window(
    platform::Shell& shell, const WindowSpec& spec);
std::expected<std::shared_ptr<platform::Window>, std::string> create_main_window(
    platform::Shell& shell);
void show_main_window(platform::Shell& shell);

platform::Theme parse_theme(std::string_view theme);
// The JSON array of host names put into the bridge script.
std::string host_list_json(const std::vector<std::string>& hosts);
std::string bridge_script_for(const std::vector<std::string>& hosts);

}  // namespace velaro::app
