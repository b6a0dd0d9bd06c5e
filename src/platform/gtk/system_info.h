// The system facts of the GTK backend: kernel, distribution name, WebKitGTK version.
#pragma once

#include "platform/shell.h"

namespace velaro::platform::gtk {

SystemInfo system_info();

}  // namespace velaro::platform::gtk
