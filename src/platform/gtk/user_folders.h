// The user's own folders.
#pragma once

#include "platform/shell.h"

namespace velaro::platform::gtk {

// The one source of the per-user folders: GLib (2.74) takes a relative
// XDG_CONFIG_HOME or XDG_DATA_HOME as it is, the XDG rule is to ignore it.
// Without HOME, config_home and data_home are empty unless XDG names them.
KnownFolders known_folders();

}  // namespace velaro::platform::gtk
