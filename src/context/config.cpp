#include "context/config.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "context/build_config.h"

namespace velaro::context {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> numeric_part(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros.
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (pre_release && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string_view site_host() { return build::kSiteHost; }
std::string_view google_signin_host() { return build::kGoogleSigninHost; }

std::vector<std::string> Config::deep_link_schemes() const {
  std::vector<std::string> schemes;
  const auto deep_link = plugins.find("deep-link");
  if (deep_link == plugins.end() || !deep_link->is_object()) return schemes;
  const auto desktop = deep_link->find("desktop");
  if (desktop == deep_link->end() || !desktop->is_object()) return schemes;
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& s : *list) {
    if (s.is_string()) schemes.push_back(s.get<std::string>());
  }
  return schemes;
}

Config make_config() {
  Config config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;
  config.frontend_dist = "../ui";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  config.plugins = {{"deep-link", {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}}}};
  return config;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    v.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    if (!valid_identifiers(text.substr(dash + 1), true)) return std::nullopt;
    v.pre = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto n = numeric_part(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

PackageInfo make_package_info() {
  PackageInfo info;
  info.name = kProductName;
  const auto version = parse_semver(kVersion);
  if (!version) {
    std::fprintf(stderr, "invalid version %.*s\n", static_cast<int>(kVersion.size()),
                 kVersion.data());
    std::abort();
  }
  info.version = *version;
  info.authors = {"Velaro"};
  info.description = "Velaro – ứng dụng desktop cho macOS và Windows, lõi native C++";
  info.package_name = "velaro";
  return info;
}

AppContext build_context(std::map<std::string, std::string_view> assets, int system_icon_size) {
  AppContext context;
  context.config = make_config();
  context.assets = std::move(assets);
  context.default_window_icon = default_window_icon(system_icon_size);
  context.package_info = make_package_info();
  auto permissions = build_permission_data(site_host());
  if (!permissions) {
    // Only a broken build setting gets here; no window may open without a grant.
    std::fprintf(stderr, "invalid permission data: %s\n", permissions.error().c_str());
    std::abort();
  }
  context.permissions = std::move(*permissions);
  return context;
}

}  // namespace velaro::context
