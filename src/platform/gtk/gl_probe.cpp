#include "platform/gtk/gl_probe.h"

#include <epoxy/egl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

namespace velaro::platform::gtk {

bool use_gl_compositing(std::optional<std::string_view> forced, bool libgl_software,
                        const GlDevices& devices) {
  if (forced == "never") return false;
  if (forced == "default") return true;
  if (libgl_software) return false;
  if (!devices.queried || devices.software.empty()) return false;
  // One real GPU is enough: the engine picks it.
  return std::ranges::any_of(devices.software, [](bool sw) { return !sw; });
}

GlDevices query_gl_devices() {
  GlDevices out;
  // Listing devices needs no display and no context: a few milliseconds,
  // where creating a context on llvmpipe takes hundreds.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") ||
      !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_query")) {
    return out;
  }
  EGLint count = 0;
  if (!eglQueryDevicesEXT(0, nullptr, &count) || count <= 0) {
    out.queried = true;
    return out;
  }
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!eglQueryDevicesEXT(count, devices.data(), &count)) return out;
  out.queried = true;
  for (EGLint i = 0; i < count; ++i) {
    const char* ext = eglQueryDeviceStringEXT(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    const std::string_view list = ext ? ext : "";
    out.software.push_back(list.find("EGL_MESA_device_software") != std::string_view::npos);
  }
  return out;
}

bool gl_compositing_enabled() {
  static std::once_flag once;
  static bool enabled = true;
  std::call_once(once, [] {
    const char* forced = std::getenv("VELARO_HARDWARE_ACCELERATION");
    const char* sw = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    const bool libgl_software =
        sw && *sw && std::string_view(sw) != "0" && std::string_view(sw) != "false";
    std::optional<std::string_view> f;
    if (forced) f = forced;
    // The devices are asked only when the answer depends on them.
    const GlDevices devices =
        (f == "never" || f == "default" || libgl_software) ? GlDevices{} : query_gl_devices();
    enabled = use_gl_compositing(f, libgl_software, devices);
  });
  return enabled;
}

}  // namespace velaro::platform::gtk
