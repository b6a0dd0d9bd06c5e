// Links of the program's own scheme (the end of the sign-in in the user's
// browser), later launches of the program, and menu commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/site.h"
#include "platform/shell.h"
#include "util/url.h"

namespace velaro::app {

// The application event that carries links handed over by a later launch.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Where a link sends the main window: the sign-in completion page, the
// site's sign-in error page, or nowhere.
std::optional<std::string> sign_in_target(const model::Site& site, const util::Url& link);

void handle_deep_links(platform::Shell& shell, const std::vector<std::string>& links);
void on_second_instance(platform::Shell& shell, std::vector<std::string> args,
                        std::filesystem::path cwd);
// payload: JSON text, an array of addresses.
void on_deep_link_event(platform::Shell& shell, const std::string& payload);
void handle_menu_event(platform::Shell& shell, const std::string& id);

// The script that hands a menu action to the page.
std::string menu_command_script(std::string_view action);

}  // namespace velaro::app
