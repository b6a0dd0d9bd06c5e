/*
 * Checks the choice of whether GTK windows composite with GL. The choice is made from an optional
 * forced setting, a flag saying the GL library renders in software, and the devices found. In each
 * device list, an entry is true for a software renderer, and the first field is false when the
 * device list is unknown.
 */
#include <gtest/gtest.h>

#include "platform/gtk/gl_probe.h"

namespace velaro::platform::gtk {
namespace {

TEST(GlProbe, CompositesWithGlOnlyOnARealGpuUnlessForced) {
  const GlDevices none{true, {}};
  const GlDevices llvmpipe{true, {true}};
  const GlDevices gpu{true, {false}};
  const GlDevices gpu_and_soft{true, {true, false}};
  const GlDevices unknown{false, {}};
  struct Case {
    std::optional<std::string_view> forced;
    bool libgl_software;
    GlDevices devices;
    bool gl;
  };
  // Read case by case: when nothing is forced, GL is chosen only with a non-software device and a
  // library that does not render in software; "never" turns GL off, "default" turns it on whatever
  // the devices, and "auto" acts like unset.
  const Case cases[] = {
      {std::nullopt, false, gpu, true},       {std::nullopt, false, gpu_and_soft, true},
      {std::nullopt, false, llvmpipe, false}, {std::nullopt, false, none, false},
      {std::nullopt, false, unknown, false},  {std::nullopt, true, gpu, false},
      {"never", false, gpu, false},           {"default", false, llvmpipe, true},
      {"default", true, none, true},          {"auto", false, llvmpipe, false},
  };
  for (const auto& c : cases) {
    // The table has no case names, so the failure message prints the inputs instead.
    EXPECT_EQ(use_gl_compositing(c.forced, c.libgl_software, c.devices), c.gl)
        << (c.forced ? *c.forced : "(unset)") << " libgl_software=" << c.libgl_software
        << " devices=" << c.devices.software.size();
  }
}

}  // namespace
}  // namespace velaro::platform::gtk
