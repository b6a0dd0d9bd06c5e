// Files compiled into the program at build time.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace velaro::context {

// The application pages from ui/: "/index.html", "/logo.svg", each one brotli stream.
const std::map<std::string, std::string_view>& embedded_assets();

// icons/icon.ico as it is; the source of the default window icon.
std::span<const std::uint8_t> window_icon_file();

}  // namespace velaro::context
