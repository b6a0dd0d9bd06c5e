// Desktop services of the GTK backend: opener, file manager, notifications,
// launcher badge, folder picker, URL-scheme registration and known folders.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// An address with a scheme goes to its handler; anything else is a path
// (relative to the working folder) and opens as a file address.
std::expected<void, std::string> open_with_default(const std::string& url_or_path);

// The three requests below return at once; `done` gets the answer once, in
// the main context that is the calling thread's default (the UI thread's for
// the shell).

// Asks the file manager to show the file selected; failing that, opens its folder.
void reveal_file(const std::filesystem::path& file, ServiceDone done);

// Asks the file manager to open the folder; failing that, its default handler.
void show_folder(const std::filesystem::path& folder, ServiceDone done);

// `app_id` names the desktop entry (without ".desktop") the notification
// belongs to. The body is escaped where the server renders body markup.
void send_notification(const std::string& app_id, const std::string& app_name,
                       const Notification& notification, ServiceDone done);

// Shows `count` on the launcher entry `desktop_id` (without ".desktop"), or hides it.
std::expected<void, std::string> set_launcher_badge(const std::string& desktop_id,
                                                    std::optional<std::int64_t> count);

// Call from a blocking worker: the dialog runs on the UI thread while this
// waits. Nothing when cancelled, when the choice is not a local path, or when
// the runtime shuts down meanwhile. `parent` is asked on the UI thread.
std::optional<std::filesystem::path> pick_folder_dialog(
    velaro::platform::Runtime& runtime, const std::string& title,
    const std::optional<std::filesystem::path>& start_folder = std::nullopt,
    std::function<GtkWindow*()> parent = {});

// Writes $XDG_DATA_HOME/applications/<identifier>.desktop for the schemes and
// makes it their default handler in $XDG_CONFIG_HOME/mimeapps.list.
std::expected<void, std::string> register_scheme_handlers(const std::string& identifier,
                                                          const std::string& product_name,
                                                          const std::vector<std::string>& schemes);

// The one source of the per-user folders: GLib (2.74) takes a relative
// XDG_CONFIG_HOME or XDG_DATA_HOME as it is, the XDG rule is to ignore it.
// Without HOME, config_home and data_home are empty unless XDG names them.
KnownFolders known_folders();

}  // namespace velaro::platform::gtk
