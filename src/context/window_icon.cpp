/*
 * Gathers the three embedded application icon PNGs, smallest first, for the window shell.
 */
#include "context/window_icon.h"

#include "context/assets.h"

namespace velaro::context {

std::vector<std::span<const std::uint8_t>> window_icon_pngs() {
  return {window_icon_32(), window_icon_128(), window_icon_256()};
}

}  // namespace velaro::context
