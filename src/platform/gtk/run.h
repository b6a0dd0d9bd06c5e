// The GTK 3 + WebKitGTK 4.1 backend of the window shell.
#pragma once

#include <expected>
#include <string>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// Builds the shell and runs its event loop until exit; gives the exit code.
// A launch while another instance runs hands its arguments over and gives 0
// without showing anything. An error is the shell's description of what failed.
std::expected<int, std::string> run(ShellConfig config, int argc, char** argv);

}  // namespace velaro::platform::gtk
