// Opening with the desktop's default handler and showing files in its file manager.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// An address with a scheme goes to its handler; anything else is a path
// (relative to the working folder) and opens as a file address.
std::expected<void, std::string> open_with_default(const std::string& url_or_path);

// The two requests below return at once; `done` gets the answer once, in
// the main context that is the calling thread's default (the UI thread's for
// the shell).

// Asks the file manager to show the file selected; failing that, opens its folder.
void reveal_file(const std::filesystem::path& file, ServiceDone done);

// Asks the file manager to open the folder; failing that, its default handler.
void show_folder(const std::filesystem::path& folder, ServiceDone done);

}  // namespace velaro::platform::gtk
