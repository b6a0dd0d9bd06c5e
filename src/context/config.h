// The identity compiled into the program and the application context that the
// window shell is built from.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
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

// Build-time settings (VELARO_SITE_HOST, VELARO_GOOGLE_SIGNIN_HOST).
std::string_view site_host();
std::string_view google_signin_host();

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;  // relative to the configuration; the build embeds it
  std::vector<std::string> icons;
  nlohmann::json plugins;  // {"deep-link": {"desktop": {"schemes": [...]}}}

  std::vector<std::string> deep_link_schemes() const;
};

Config make_config();

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

// Semantic Versioning 2.0.0 text; nothing when it does not follow the grammar.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

PackageInfo make_package_info();

struct AppContext {
  Config config;
  std::map<std::string, std::string_view> assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package_info;
  PermissionData permissions;
};

// system_icon_size: the desktop's icon size in pixels (below 1 means 32).
AppContext build_context(std::map<std::string, std::string_view> assets,
                         int system_icon_size = kDefaultIconSize);

}  // namespace velaro::context
