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

// icons/32x32.png, 128x128.png and 128x128@2x.png (256 px) as they are.
std::span<const std::uint8_t> window_icon_32();
std::span<const std::uint8_t> window_icon_128();
std::span<const std::uint8_t> window_icon_256();

}  // namespace velaro::context
