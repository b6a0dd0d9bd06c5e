// Failure reporting for code that runs inside GTK's C callbacks.
#pragma once

#include "platform/guarded.h"

namespace velaro::platform::gtk {

using platform::guarded;
using platform::log_failure;

}  // namespace velaro::platform::gtk
