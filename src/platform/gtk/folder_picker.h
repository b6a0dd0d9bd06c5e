// The folder-picker dialog.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// Call from a blocking worker: the dialog runs on the UI thread while this
// waits. Nothing when cancelled, when the choice is not a local path, or when
// the runtime shuts down meanwhile. `parent` is asked on the UI thread.
std::optional<std::filesystem::path> pick_folder_dialog(
    velaro::platform::Runtime& runtime, const std::string& title,
    const std::optional<std::filesystem::path>& start_folder = std::nullopt,
    std::function<GtkWindow*()> parent = {});

}  // namespace velaro::platform::gtk
