// The system facts of the GTK backend: kernel, distribution name, WebKitGTK version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// PRETTY_NAME of an os-release file's text, unquoted; nothing when absent or empty.
std::optional<std::string> os_release_pretty_name(std::string_view text);

SystemInfo system_info();

}  // namespace velaro::platform::gtk
