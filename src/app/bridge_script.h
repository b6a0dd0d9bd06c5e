#pragma once

#include <string_view>

namespace velaro::app {

// The page bridge injected into every window the builder makes. Holds the
// placeholder __VLN_HOSTS__ once, replaced by the site's host list.
extern const std::string_view kBridgeScript;

}  // namespace velaro::app
