// The identity compiled into the program and the application context that the
// window shell is built from.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions.h"
#include "context/window_icon.h"

namespace velaro::context {

inline constexpr std::string_view kProductName = "Velaro";
inline constexpr std::string_view kVersion = "2.0.0";
inline constexpr std::string_view kIdentifier = "vn.velaro.desktop";
inline constexpr std::string_view kDeepLinkScheme = "tarvik";
// The label of the window the program opens first.
inline constexpr std::string_view kMainLabel = "main";

// Build-time settings (VELARO_SITE_HOST, VELARO_GOOGLE_SIGNIN_HOST).
std::string_view site_host();
std::string_view google_signin_host();

struct AppContext {
  std::map<std::string, std::string_view> assets;
  std::vector<std::span<const std::uint8_t>> window_icons;  // PNG files, smallest first
  PermissionData permissions;
};

AppContext build_context(std::map<std::string, std::string_view> assets);

}  // namespace velaro::context
