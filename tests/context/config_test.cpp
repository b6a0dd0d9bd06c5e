#include "context/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "context/assets.h"

namespace velaro::context {
namespace {

TEST(SemVer, ParsesTheStandardGrammar) {
  struct Case {
    const char* text;
    std::optional<SemVer> expected;
  };
  const Case cases[] = {
      {"2.0.0", SemVer{2, 0, 0, "", ""}},
      {"10.20.30", SemVer{10, 20, 30, "", ""}},
      {"1.2.3-rc.1+build-5", SemVer{1, 2, 3, "rc.1", "build-5"}},
      {"1.0.0-0a.x-y", SemVer{1, 0, 0, "0a.x-y", ""}},
      {"1.0.0+001", SemVer{1, 0, 0, "", "001"}},  // leading zeros are fine in build parts
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.-1.0", std::nullopt},
      {" 1.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.expected) << c.text;
}

TEST(Config, IdentityAndDeepLinkSchemes) {
  const Config config = make_config();
  EXPECT_EQ(config.product_name, "Velaro");
  EXPECT_EQ(config.version, "2.0.0");
  EXPECT_EQ(config.identifier, "vn.velaro.desktop");
  EXPECT_EQ(config.deep_link_schemes(), (std::vector<std::string>{"tarvik"}));
  EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico"}));
}

TEST(BuildContext, PutsThePartsTogether) {
  const AppContext context = build_context(embedded_assets());
  EXPECT_EQ(context.assets.size(), 2u);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32);
  EXPECT_EQ(context.default_window_icon->height, 32);
  EXPECT_EQ(context.package_info.name, "Velaro");
  EXPECT_EQ(context.package_info.package_name, "velaro");
  EXPECT_EQ(context.package_info.version, (SemVer{2, 0, 0, "", ""}));
  // The grant follows the build's host.
  const std::string site_page = "https://" + std::string(site_host());
  const char* app = "velaro://localhost";
  EXPECT_TRUE(gate(context.permissions.grant, "download", "main", site_page, app));
  EXPECT_FALSE(gate(context.permissions.grant, "boot_target", "main", site_page, app));
}

}  // namespace
}  // namespace velaro::context
