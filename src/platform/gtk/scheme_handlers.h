// This program as the user's handler of its URL schemes.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace velaro::platform::gtk {

// Writes $XDG_DATA_HOME/applications/<identifier>.desktop for the schemes and
// makes it their default handler in $XDG_CONFIG_HOME/mimeapps.list.
std::expected<void, std::string> register_scheme_handlers(const std::string& identifier,
                                                          const std::string& product_name,
                                                          const std::vector<std::string>& schemes);

}  // namespace velaro::platform::gtk
