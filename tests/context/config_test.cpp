/*
 * Builds the application context from the embedded assets and checks its parts. It expects two
 * assets and three square PNG window icons of 32, 128 and 256 pixels, read from their IHDR chunks.
 * It also checks that the permission grant admits download for a page at the build's site host in
 * the main window but refuses boot_target there.
 */
#include "context/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "context/assets.h"

namespace velaro::context {
namespace {

TEST(BuildContext, PutsThePartsTogether) {
  const AppContext context = build_context(embedded_assets());
  EXPECT_EQ(context.assets.size(), 2u);
  // The icons as PNG files, 32, 128 and 256 pixels square (IHDR's width and height).
  std::vector<std::uint32_t> sizes;
  for (const auto& png : context.window_icons) {
    // 24 bytes reach the end of the IHDR height field, so be32(20) below stays inside the data.
    ASSERT_GE(png.size(), 24u);
    // Bytes 1 to 3 of the 8-byte PNG signature spell PNG.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    auto be32 = [&](std::size_t at) {
      return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
             std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    // Offset 16 is past the 8 signature bytes plus the IHDR chunk's 4-byte length and 4-byte type;
    // width is read there and height at 20, and equal values mean a square icon.
    EXPECT_EQ(be32(16), be32(20));
    sizes.push_back(be32(16));
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 128, 256}));
  // The grant follows the build's host.
  const std::string site_page = "https://" + std::string(site_host());
  const char* app = "velaro://localhost";
  EXPECT_TRUE(gate(context.permissions.grant, "download", "main", site_page, app));
  // The site page is refused boot_target, which the permissions tests grant only to the local boot
  // page.
  EXPECT_FALSE(gate(context.permissions.grant, "boot_target", "main", site_page, app));
}

}  // namespace
}  // namespace velaro::context
