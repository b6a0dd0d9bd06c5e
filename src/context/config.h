// The identity compiled into the program and the application context that the
// window shell is built from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "context/permissions.h"
#include "context/window_icon.h"

namespace velaro::context {

inline constexpr std::string_view kProductName = "Velaro";
inline constexpr std::string_view kVersion = "2.0.0";
inline constexpr std::string_view kIdentifier = "vn.velaro.desktop";
inline constexpr std::string_view kDeepLinkScheme = "tarvik";

// Build-time settings (VELARO_SITE_HOST, VELARO_GOOGLE_SIGNIN_HOST).
std::string_view site_host();
std::string_view google_signin_host();

struct AppContext {
  std::map<std::string, std::string_view> assets;
  std::optional<RgbaImage> default_window_icon;
  PermissionData permissions;
};

// system_icon_size: the desktop's icon size in pixels (below 1 means 32).
AppContext build_context(std::map<std::string, std::string_view> assets,
                         int system_icon_size = kDefaultIconSize);

}  // namespace velaro::context
