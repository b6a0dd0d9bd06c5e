#include "context/config.h"

#include <gtest/gtest.h>

#include <string>

#include "context/assets.h"

namespace velaro::context {
namespace {

TEST(BuildContext, PutsThePartsTogether) {
  const AppContext context = build_context(embedded_assets());
  EXPECT_EQ(context.assets.size(), 2u);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32);
  EXPECT_EQ(context.default_window_icon->height, 32);
  // The grant follows the build's host.
  const std::string site_page = "https://" + std::string(site_host());
  const char* app = "velaro://localhost";
  EXPECT_TRUE(gate(context.permissions.grant, "download", "main", site_page, app));
  EXPECT_FALSE(gate(context.permissions.grant, "boot_target", "main", site_page, app));
}

}  // namespace
}  // namespace velaro::context
