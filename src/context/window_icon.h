// The default window icon: the application icon at each size icons/ holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velaro::context {

// The PNG files as they are (32, 128 and 256 pixels square), smallest first;
// the window shell decodes them and the desktop picks the size it needs.
std::vector<std::span<const std::uint8_t>> window_icon_pngs();

}  // namespace velaro::context
