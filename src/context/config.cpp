#include "context/config.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "context/build_config.h"

namespace velaro::context {

std::string_view site_host() { return build::kSiteHost; }
std::string_view google_signin_host() { return build::kGoogleSigninHost; }

AppContext build_context(std::map<std::string, std::string_view> assets) {
  AppContext context;
  context.assets = std::move(assets);
  context.window_icons = window_icon_pngs();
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
