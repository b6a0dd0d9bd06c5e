/*
 * Tests the command gate and the grant it consults. build_permission_data("velaro.test") turns the
 * app's manifests and capabilities into a Grant. gate then judges one command for one window label
 * and one page origin against the application origin. The tables below fix which commands each
 * origin and window may call, that refusals name the command, how manifests and capabilities
 * resolve, that deny outweighs allow, and how URL patterns and window globs parse and match.
 */
#include "context/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velaro::context {
namespace {

// All 16 commands the grant knows, so every case is tried against each of them.
const std::vector<std::string> kAll = {
    "info",        "notify",       "dl_status",    "dl_reveal",    "open_path",   "open_external",
    "set_badge",   "settings_get", "settings_set", "print_window", "boot_target", "open_window",
    "pick_folder", "print_html",   "check_server", "download"};
// Commands for the local application page, admitted only in the window labelled main.
const std::set<std::string> kBootPage = {"boot_target", "check_server", "info", "open_external"};
// Commands for the site's https pages, in any window: all but boot_target and check_server.
const std::set<std::string> kSitePage = {
    "info",          "notify",      "dl_status",    "dl_reveal",    "open_path",
    "open_external", "set_badge",   "settings_get", "settings_set", "print_window",
    "open_window",   "pick_folder", "print_html",   "download"};
const std::set<std::string> kNothing = {};

// A failed build is reported once, here, and the empty Grant then refuses everything, so later
// checks fail instead of crashing.
Grant test_grant() {
  auto data = build_permission_data("velaro.test");
  EXPECT_TRUE(data) << data.error();
  return data ? data->grant : Grant{};
}

TEST(Gate, WhichPageInWhichWindowMayCallWhat) {
  const Grant grant = test_grant();
  struct Case {
    const char* window;
    const char* page;
    const std::set<std::string>* admitted;
  };
  // Pages as their documents report their origin; the application pages are
  // served at velaro://localhost.
  const Case cases[] = {
      {"main", "velaro://localhost", &kBootPage},
      {"w1", "velaro://localhost", &kNothing},
      // The print scheme's pages are not local: nothing, also in "main".
      {"print", "vlprint://localhost", &kNothing},
      {"main", "vlprint://localhost", &kNothing},
      {"main", "https://velaro.test", &kSitePage},
      {"main", "https://www.velaro.test", &kSitePage},
      {"w3", "https://velaro.test", &kSitePage},
      {"pop12", "https://www.velaro.test", &kSitePage},
      {"print", "https://velaro.test", &kSitePage},
      {"main", "http://velaro.test", &kNothing},
      {"main", "http://www.velaro.test", &kNothing},
      {"main", "https://velaro.test:8443", &kNothing},
      {"main", "https://app.velaro.test", &kNothing},
      {"main", "https://www.www.velaro.test", &kNothing},
      {"main", "https://evilvelaro.test", &kNothing},
      {"main", "https://velaro.test.evil.example", &kNothing},
      {"main", "https://velaro.test.", &kNothing},
      {"main", "wss://velaro.test", &kNothing},
      {"main", "null", &kNothing},
      {"main", "", &kNothing},
      {"main", "not a url", &kNothing},
      {"main", "file://", &kNothing},
      // Only an origin in the form a document reports it is judged.
      {"main", "https://velaro.test/desktop/", &kNothing},
      {"main", "https://VELARO.test", &kNothing},
      {"main", "https://velaro.test:443", &kNothing},
      {"main", "https://u@velaro.test", &kNothing},
      {"main", "velaro://localhost/index.html", &kNothing},
      // Only the application pages' own origin is local.
      {"main", "http://localhost", &kNothing},
      {"main", "http://velaro.localhost", &kNothing},
      {"main", "velaro://localhost:8080", &kNothing},
      {"main", "velaro://localhost.velaro.test", &kNothing},
      {"main", "other://localhost", &kNothing},
      {"main2", "velaro://localhost", &kNothing},
  };
  for (const auto& c : cases) {
    for (const std::string& command : kAll) {
      const auto verdict = gate(grant, command, c.window, c.page, "velaro://localhost");
      if (c.admitted->contains(command)) {
        EXPECT_TRUE(verdict) << command << " in " << c.window << " at " << c.page;
      } else {
        // ASSERT stops before error() is read from a verdict that unexpectedly succeeded.
        ASSERT_FALSE(verdict) << command << " in " << c.window << " at " << c.page;
        EXPECT_EQ(verdict.error(), "Command " + command + " not allowed by ACL");
      }
    }
  }
}

// A name outside kAll is refused on both the local and the site page, and the refusal echoes the
// name byte for byte, even when it is empty.
TEST(Gate, UnknownNamesAreRefusedWithTheirOwnName) {
  const Grant grant = test_grant();
  struct Case {
    const char* command;
    const char* refusal;
  };
  const Case cases[] = {
      {"Info", "Command Info not allowed by ACL"},
      {"downloads", "Command downloads not allowed by ACL"},
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"", "Command  not allowed by ACL"},
  };
  for (const char* page : {"https://velaro.test", "velaro://localhost"}) {
    for (const auto& c : cases) {
      const auto verdict = gate(grant, c.command, "main", page, "velaro://localhost");
      ASSERT_FALSE(verdict) << c.command;
      EXPECT_EQ(verdict.error(), c.refusal);
    }
  }
}

TEST(Permissions, AppManifestHasAnAllowAndADenyPerCommand) {
  const ManifestSet set = app_manifests();
  ASSERT_TRUE(set.contains("__app-acl__"));
  const auto& perms = set.at("__app-acl__").permissions;
  // 32 is 16 commands times one allow and one deny permission each.
  EXPECT_EQ(perms.size(), 32u);
  const auto& allow = perms.at("allow-dl-status");
  EXPECT_EQ(allow.allow, (std::vector<std::string>{"dl_status"}));
  EXPECT_TRUE(allow.deny.empty());
  const auto& deny = perms.at("deny-settings-set");
  EXPECT_TRUE(deny.allow.empty());
  EXPECT_EQ(deny.deny, (std::vector<std::string>{"settings_set"}));
  EXPECT_TRUE(perms.contains("allow-download"));
  EXPECT_TRUE(perms.contains("deny-check-server"));
}

TEST(Permissions, GrantListsLocalThenBareThenWww) {
  const Grant grant = test_grant();
  // One entry per command, and nothing is denied.
  EXPECT_EQ(grant.allowed.size(), 16u);
  EXPECT_TRUE(grant.denied.empty());
  const auto& info = grant.allowed.at("info");
  // The local rule comes first, limited to main, then the bare host and then www, which may be
  // used from any window.
  ASSERT_EQ(info.size(), 3u);
  EXPECT_FALSE(info[0].remote);
  EXPECT_EQ(info[0].windows, (std::vector<std::string>{"main"}));
  ASSERT_TRUE(info[1].remote);
  EXPECT_EQ(info[1].remote->text, "https://velaro.test/*");
  ASSERT_TRUE(info[2].remote);
  EXPECT_EQ(info[2].remote->text, "https://www.velaro.test/*");
  EXPECT_EQ(info[2].windows, (std::vector<std::string>{"*"}));
  // The documents that need the channel.
  EXPECT_EQ(remote_origins(grant),
            (std::vector<std::string>{"https://velaro.test", "https://www.velaro.test"}));
}

TEST(Permissions, ResolvingFailsOnBadDeclarations) {
  const ManifestSet manifests = app_manifests();
  // A capability that names a permission no manifest declares makes the whole resolution fail,
  // with the capability's name and the permission in the message.
  const std::vector<Capability> unknown = {{"c", true, {}, {"main"}, {"allow-everything"}}};
  const auto a = resolve_grant(manifests, unknown);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "c: unknown permission allow-everything");

  const std::vector<Capability> bad_url = {
      {"c", false, {"https://velaro.test"}, {"*"}, {"allow-info"}}};
  EXPECT_FALSE(resolve_grant(manifests, bad_url));
  // With no manifests, not even the app's own capabilities resolve.
  EXPECT_FALSE(resolve_grant({}, app_capabilities("velaro.test")));
}

TEST(Permissions, DenyOutweighsAllow) {
  const ManifestSet manifests = app_manifests();
  // a allows info and notify everywhere, and d denies info only in the window labelled print.
  const std::vector<Capability> caps = {{"a", true, {}, {"*"}, {"allow-info", "allow-notify"}},
                                        {"d", true, {}, {"print"}, {"deny-info"}}};
  const auto grant = resolve_grant(manifests, caps);
  ASSERT_TRUE(grant);
  const char* app = "velaro://localhost";
  EXPECT_TRUE(gate(*grant, "info", "main", app, app));
  // In print, the deny from d beats the allow from a, while notify, which is not denied, still
  // passes.
  EXPECT_FALSE(gate(*grant, "info", "print", app, app));
  EXPECT_TRUE(gate(*grant, "notify", "print", app, app));
  // Without an application origin no page is local.
  EXPECT_FALSE(gate(*grant, "notify", "print", app, ""));
}

TEST(UrlPattern, AcceptsOnlySchemeHostAndPathPrefix) {
  // Scheme and host come back lowercased, and the trailing "*" leaves "/" as the path prefix.
  const auto p = parse_url_pattern("https://Velaro.Test/*");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->hostname, "velaro.test");
  EXPECT_EQ(p->path_prefix, "/");
  for (const char* bad : {"https://velaro.test", "https://velaro.test/", "https://velaro.test/a*b*",
                          "https://velaro.test:8443/*", "https:///*", "://velaro.test/*",
                          "https://velaro.test/:id*", "https//velaro.test/*"}) {
    EXPECT_FALSE(parse_url_pattern(bad)) << bad;
  }
}

TEST(Glob, MatchesWindowLabels) {
  struct Case {
    const char* glob;
    const char* label;
    bool matches;
  };
  // "*" matches any run of characters, even an empty one, and "?" exactly one; matching is
  // case-sensitive and covers the whole label.
  const Case cases[] = {
      {"main", "main", true}, {"main", "main2", false}, {"main", "Main", false},
      {"main", "mai", false}, {"*", "", true},          {"*", "pop3", true},
      {"w*", "w12", true},    {"w*", "pop1", false},    {"w?", "w1", true},
      {"w?", "w12", false},   {"*a*b", "xxaybb", true}, {"*a*b", "xxabx", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_matches(c.glob, c.label), c.matches) << c.glob << " " << c.label;
}

}  // namespace
}  // namespace velaro::context
