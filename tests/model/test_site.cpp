#include <gtest/gtest.h>

#include "model/site.h"

using velaro::model::make_site;
using velaro::model::make_user_agent;

TEST(Site, TrimsSpacesAndTrailingSlashes) {
  auto site = make_site("velaro.vn", "  https://velaro.vn//  ");
  EXPECT_EQ(site.base_url, "https://velaro.vn");
  EXPECT_EQ(site.allowed_hosts, (std::vector<std::string>{"velaro.vn", "www.velaro.vn"}));
}

TEST(Site, CapitalHostAddsLowerCaseThirdEntry) {
  auto site = make_site("Velaro.VN", "https://Velaro.VN");
  EXPECT_EQ(site.allowed_hosts,
            (std::vector<std::string>{"Velaro.VN", "www.Velaro.VN", "velaro.vn"}));
}

TEST(Site, UnparsableBaseKeepsTwoHosts) {
  auto site = make_site("velaro.vn", "not a url");
  // Even when the base cannot be parsed, the two hosts built from the name are kept.
  EXPECT_EQ(site.allowed_hosts.size(), 2u);
}

TEST(UserAgent, RuntimeVersions) {
  const std::string product = " VelaroDesktop/2.0.0 TarvikApp/2.0.0";
  const std::string head =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/";
  struct Case {
    std::optional<std::string_view> runtime;
    std::string expected_tail;
  } cases[] = {
      {std::nullopt, "131.0.0.0 Safari/537.36 Edg/131.0.0.0"},
      {"120", "131.0.0.0 Safari/537.36 Edg/131.0.0.0"},
      {"120.0.2210.91", "120.0.0.0 Safari/537.36 Edg/120.0.2210.91"},
      {"120.", "120.0.0.0 Safari/537.36 Edg/120."},
      {".5", ".0.0.0 Safari/537.36 Edg/.5"},
  };
  for (const auto& c : cases) {
    // A runtime is used only when it contains a dot: the text before the first dot becomes the
    // major version and the whole text goes after Edg/. Without a dot, 131 is used in both places.
    EXPECT_EQ(make_user_agent(c.runtime, "2.0.0"), head + c.expected_tail + product)
        << (c.runtime ? *c.runtime : "none");
  }
}
