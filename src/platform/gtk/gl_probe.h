// Whether web views should composite with GL. On a software renderer
// (llvmpipe and the like, or no GL at all) the engine's GL compositing costs
// more than painting without it: first paint takes about three times as long.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace velaro::platform::gtk {

// What EGL says of each device it can render on: true for a software one.
struct GlDevices {
  bool queried = false;  // false when EGL could not be asked at all
  std::vector<bool> software;
};

// `forced` is VELARO_HARDWARE_ACCELERATION: "never" turns GL compositing off,
// "default" leaves the engine's choice; anything else lets the devices decide.
// `libgl_software` is LIBGL_ALWAYS_SOFTWARE being set to a true value.
bool use_gl_compositing(std::optional<std::string_view> forced, bool libgl_software,
                        const GlDevices& devices);

GlDevices query_gl_devices();

// The decision for this process, made once.
bool gl_compositing_enabled();

}  // namespace velaro::platform::gtk
