#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace velaro::app {

void handle_deep_links(platform::Shell& shell, const std::vector<std::string>& links);
void on_second_instance(platform::Shell& shell, std::vector<std::string> args,
                        std::filesystem::path cwd);
void on_deep_link_event(platform::Shell& shell, std::vector<std::string> links);
void handle_menu_event(platform::Shell& shell, const std::string& id);

}  // namespace velaro::app
