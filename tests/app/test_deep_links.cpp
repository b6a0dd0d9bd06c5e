/*
 * Tests how sign-in deep links become site addresses and how they are delivered. sign_in_target
 * maps a parsed link to the completion address, to an error page, or to nothing. handle_deep_links
 * then either navigates main at once, when main has committed a site page, or stores the target in
 * the app state's pending slot and runs the boot hook so the boot page can collect it through
 * boot_target. The DeepLinks fixture gives each test a FakeShell with its own temporary config
 * folder and reads the pending slot under its lock. Second launches, app events and menu events
 * reach the same handlers through the shell.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/boot_commands.h"
#include "app/deep_links.h"
#include "app/run_app.h"
#include "app/window_builder.h"
#include "dl/program_state.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using velaro::testing::FakeShell;
using velaro::testing::FakeWindow;
using velaro::testing::test_context;
namespace fs = std::filesystem;

// A 32-character code made only of lower-case hex digits, the single shape the tests treat as
// valid; kDone is the completion address such a code leads to.
const std::string kCode = "0123456789abcdef0123456789abcdef";
const std::string kDone = "https://velaro.vn/api.php?applogin=" + kCode + "&desk=1";
// The error page that every rejected code leads to. Its message is fixed, unlike kErrPage, which
// the tests extend with the re-encoded err value.
const std::string kBadCode =
    "https://velaro.vn/desktop/?glogin=err&gm="
    "M%C3%A3%20%C4%91%C4%83ng%20nh%E1%BA%ADp%20kh%C3%B4ng%20h%E1%BB%A3p%20l%E1%BB%87%2E%20H%C3%A3y"
    "%20b%E1%BA%A5m%20%E2%80%9C%C4%90%C4%83ng%20nh%E1%BA%ADp%20b%E1%BA%B1ng%20Google%E2%80%9D%20l"
    "%E1%BA%A1i%2E";
const std::string kErrPage = "https://velaro.vn/desktop/?glogin=err&gm=";
// Script run in main once a target is stored, so the boot page can ask for it; the && guard makes
// it a no-op on a page that defines no such function.
const std::string kBootHook = "window.__vlBoot&&window.__vlBoot()";

// Builds long inputs by concatenation, e.g. repeat("%E1%BA%A1", 301) is 301 encoded three-byte
// characters, one more than the error text keeps.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Exactly 32 bytes of 0-9 and a-f: any other letter, of either case, and any
// other length give the error page.
TEST(SignInTarget, CodeIsThirtyTwoLowerCaseHexDigits) {
  const velaro::model::Site site = velaro::app::build_site();
  // sound marks the codes that must give the completion address. The rest fail for these reasons:
  // an upper-case letter anywhere, a character just outside a range (':' after '9', '`' before
  // 'a', 'g' after 'f'), and lengths 31 and 33.
  const struct {
    std::string code;
    bool sound;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},   {"ffffffffffffffffffffffffffffffff", true},
      {"0123456789ABCDEF0123456789abcdef", false},  {"0123456789abcdeF0123456789abcdef", false},
      {"g123456789abcdef0123456789abcdef", false},  {"0123456789abcdef0123456789abcdez", false},
      {"0123456789abcdef0123456789abcdeg", false},  {"0123456789abcdef0123456789abcde", false},
      {"0123456789abcdef0123456789abcdef0", false}, {"0123456789abcdef0123456789abcd:f", false},
      {"0123456789abcdef0123456789abcd`f", false},
  };
  for (const auto& c : cases) {
    // Each code is wrapped in a link and parsed first, so a parse failure is reported separately
    // from a wrong target.
    const auto link = velaro::util::Url::parse("tarvik://auth?code=" + c.code);
    ASSERT_TRUE(link) << c.code;
    const auto target = velaro::app::sign_in_target(site, *link);
    EXPECT_EQ(target,
              c.sound ? "https://velaro.vn/api.php?applogin=" + c.code + "&desk=1" : kBadCode)
        << c.code;
  }
}

TEST(SignInTarget, ChoosesByCodeAndErr) {
  const std::string upper = "0123456789abcdeF0123456789abcdef";
  // target is nullopt where the link is no sign-in link at all. The rows establish these rules. A
  // valid code wins over any err. The last repeated key counts. Percent escapes are decoded before
  // the check, and '+' becomes a space and fails. err is re-encoded byte by byte and cut to 300
  // characters, with an invalid byte becoming U+FFFD (EF BF BD). 'auth' must match exactly and
  // case-sensitively, taken from the host or else from the whole path with its outer slashes
  // removed.
  const struct {
    std::string link;
    std::optional<std::string> target;
  } cases[] = {
      {"tarvik://auth?code=" + kCode, kDone},
      {"tarvik://auth?code=" + upper, kBadCode},
      {"tarvik://auth?code=" + kCode.substr(1), kBadCode},
      {"tarvik://auth?code=" + kCode + "0", kBadCode},
      {"tarvik://auth?code=", kBadCode},
      // The code decides, whatever err says.
      {"tarvik://auth?err=x&code=" + kCode, kDone},
      {"tarvik://auth?code=" + upper + "&err=x", kBadCode},
      // The last of two codes counts.
      {"tarvik://auth?code=bad&code=" + kCode, kDone},
      {"tarvik://auth?code=" + kCode + "&code=bad", kBadCode},
      // A form-encoded code is decoded before the test.
      {"tarvik://auth?code=%30123456789abcdef0123456789abcdef", kDone},
      {"tarvik://auth?code=+123456789abcdef0123456789abcdef", kBadCode},
      // err alone: decoded as form data, then every byte but letters and digits encoded.
      {"tarvik://auth?err=L%E1%BB%97i+%C4%91%C4%83ng nh%E1%BA%ADp%21",
       kErrPage + "L%E1%BB%97i%20%C4%91%C4%83ng%20nh%E1%BA%ADp%21"},
      {"tarvik://auth?err=a&err=b-c", kErrPage + "b%2Dc"},
      {"tarvik://auth?err=%FFx", kErrPage + "%EF%BF%BDx"},
      {"tarvik://auth?err=" + repeat("%E1%BA%A1", 301), kErrPage + repeat("%E1%BA%A1", 300)},
      {"tarvik://auth?err=", kErrPage},
      {"tarvik://auth?err", kErrPage},
      {"tarvik://auth?&&err=x&", kErrPage + "x"},
      // Neither, or another key: nothing to open.
      {"tarvik://auth", std::nullopt},
      {"tarvik://auth?codes=" + kCode + "&error=x", std::nullopt},
      {"tarvik://open?code=" + kCode, std::nullopt},
      {"tarvik://AUTH?code=" + kCode, std::nullopt},
      {"tarvik://authx?code=" + kCode, std::nullopt},
      {"tarvik:auth/x?code=" + kCode, std::nullopt},
      // The key comes from the host, else from the path, without slashes.
      {"tarvik:auth?code=" + kCode, kDone},
      {"tarvik:/auth/?code=" + kCode, kDone},
      {"tarvik:///auth?code=" + kCode, kDone},
      {"tarvik://auth/?code=" + kCode, kDone},
      {"tarvik://auth/other?code=" + kCode, kDone},
  };
  const auto site = velaro::app::build_site();
  for (const auto& c : cases) {
    auto link = velaro::util::Url::parse(c.link);
    ASSERT_TRUE(link) << c.link;
    EXPECT_EQ(velaro::app::sign_in_target(site, *link), c.target) << c.link;
  }
}

// setup is not run in SetUp but in start(), so a test can put launch links on the shell first; the
// temporary folder is removed after each test.
class DeepLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velaro::testing::make_temp_folder("velaro-links");
    shell.config =
        velaro::app::make_shell_config("UA/1", velaro::app::build_site(), test_context());
    shell.config_dir = dir;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs setup, which must succeed, then clears main's recorded calls so a test sees only what its
  // own steps cause. Returns null if setup made no main window.
  std::shared_ptr<FakeWindow> start() {
    EXPECT_TRUE(shell.run_setup().has_value());
    auto main = shell.fake_window("main");
    if (main) main->calls.clear();
    return main;
  }
  velaro::model::App& app() { return velaro::dl::app_state(shell); }
  // Reads the slot under pending_boot_target_lock and returns a copy, so the lock is not held
  // while the test compares.
  std::optional<std::string> pending() {
    std::lock_guard lock(app().pending_boot_target_lock);
    return app().pending_boot_target;
  }

  fs::path dir;
  FakeShell shell;
};

// main has committed a site page on the www host, so the target is navigated to directly. The
// calls come in the order unminimize, show, focus; no boot script runs and nothing is stored.
// current_url naming the link does not hold the navigation back.
TEST_F(DeepLinks, OnASitePageMainGoesThereAtOnce) {
  auto main = start();
  main->committed = "https://www.velaro.vn/desktop/home";
  // A server redirect to the link is under way: the view already names it.
  main->current_url = "tarvik://auth?code=" + kCode;
  main->minimized = true;
  velaro::app::handle_deep_links(shell, {"tarvik://auth?code=" + kCode});
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(main->navigations, (std::vector<std::string>{kDone}));
  EXPECT_TRUE(main->scripts.empty());
  EXPECT_FALSE(pending());
}

// None of these is a committed https page of the site: the boot page, a bare file name, another
// host, plain http, or nothing at all. In each case the target is stored and the boot hook runs.
// boot_target hands the stored target over once and then falls back to the desktop page.
TEST_F(DeepLinks, OffTheSiteTheBootPageTakesTheTarget) {
  auto main = start();
  for (const char* shown : {"index.html", "velaro://localhost/index.html", "https://other.test/",
                            "http://velaro.vn/", ""}) {
    SCOPED_TRACE(shown);
    main->committed = shown;
    main->scripts.clear();
    velaro::app::handle_deep_links(shell, {"tarvik://auth?code=" + kCode});
    EXPECT_TRUE(main->navigations.empty());
    EXPECT_EQ(pending(), kDone);
    EXPECT_EQ(main->scripts, (std::vector<std::string>{kBootHook}));
    EXPECT_EQ(velaro::app::boot_target(app()), kDone);
    EXPECT_EQ(velaro::app::boot_target(app()), "https://velaro.vn/desktop/") << "taken once";
  }

  // Two links in one list: each is handled, the later one keeps the slot.
  main->scripts.clear();
  // Both links are handled in turn, so two boot hooks run. The single slot ends up holding the err
  // target, which replaced the code target.
  velaro::app::handle_deep_links(shell, {"tarvik://auth?code=" + kCode, "tarvik://auth?err=x"});
  EXPECT_EQ(pending(), kErrPage + "x");
  EXPECT_EQ(main->scripts, (std::vector<std::string>{kBootHook, kBootHook}));
}

// Only tarvik links are looked at. Other schemes and text that does not parse leave main
// untouched. tarvik links that give no target still bring main forward once per link, without
// navigating or storing anything.
TEST_F(DeepLinks, OtherLinksOnlyBringMainForwardOrAreSkipped) {
  auto main = start();
  main->committed = "https://velaro.vn/desktop/";
  velaro::app::handle_deep_links(shell, {"https://velaro.vn/x", "mailto:a@b.c", "not a link"});
  EXPECT_TRUE(main->calls.empty()) << "other schemes are skipped";

  velaro::app::handle_deep_links(shell, {"tarvik://open", "tarvik://auth?x=1"});
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus", "unminimize",
                                                   "show", "focus"}));
  EXPECT_TRUE(main->navigations.empty());
  EXPECT_TRUE(main->scripts.empty());
  EXPECT_FALSE(pending());
}

// On a failed navigation the message printed to stderr carries the shell's error text but neither
// the link nor the code, and the target is not stored for later.
TEST_F(DeepLinks, FailedNavigationIsReportedWithoutTheCode) {
  auto main = start();
  main->committed = "https://velaro.vn/desktop/";
  main->navigate_error = "the view is gone";
  ::testing::internal::CaptureStderr();
  velaro::app::handle_deep_links(shell, {"tarvik://auth?code=" + kCode});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "không chuyển được trang đăng nhập: the view is gone\n");
  EXPECT_FALSE(pending()) << "a failed navigation is not stored";
  EXPECT_TRUE(main->scripts.empty());
}

// A link given at launch is handled during setup. Exactly one main window is created, and because
// it shows no site page yet, the target waits and the boot hook runs.
TEST_F(DeepLinks, ALaunchLinkMakesMainOnceAndWaitsForTheBootPage) {
  shell.deep_links_at_launch = {"tarvik://auth?code=" + kCode};
  auto main = start();
  ASSERT_TRUE(main);
  EXPECT_EQ(shell.created_labels, (std::vector<std::string>{"main"}));
  EXPECT_EQ(pending(), kDone);
  EXPECT_EQ(main->scripts, (std::vector<std::string>{kBootHook}));

  // Main closed meanwhile: a link rebuilds it, and the target waits.
  shell.window_closed("main");
  velaro::app::handle_deep_links(shell, {"tarvik://auth?err=x"});
  ASSERT_TRUE(shell.fake_window("main"));
  EXPECT_EQ(pending(), kErrPage + "x");
}

// A second launch passes its argument list. Only a list with exactly one argument after the
// program path is taken as a link, and the scheme is matched regardless of letter case. Extra
// arguments, flags or no argument give no navigation, and no launch creates a second main.
TEST_F(DeepLinks, LaterLaunchesHandOverOneLinkOnly) {
  auto main = start();
  main->committed = "https://velaro.vn/desktop/";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> navigations;
  } cases[] = {
      {{"/usr/bin/velaro", "tarvik://auth?code=" + kCode}, {kDone}},
      {{"/usr/bin/velaro", "TARVIK://auth?code=" + kCode}, {kDone}},
      {{"/usr/bin/velaro"}, {}},
      {{"/usr/bin/velaro", "tarvik://auth?code=" + kCode, "x"}, {}},
      {{"/usr/bin/velaro", "--flag"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    main->calls.clear();
    main->navigations.clear();
    shell.second_launch(c.args, "/home");
    EXPECT_EQ(main->navigations, c.navigations);
    // Brought forward once more by the second launch itself.
    const std::size_t forward = c.navigations.empty() ? 3 : 6;
    EXPECT_EQ(main->calls.size(), forward);
  }
  EXPECT_EQ(shell.created_labels, (std::vector<std::string>{"main"}));
}

// The payload must be a JSON array whose every element is a string that parses as an address. Any
// other shape, including trailing text, drops the whole event without touching main. A valid array
// still delivers its tarvik link when another address comes first.
TEST_F(DeepLinks, EventPayloadMustBeAnArrayOfAddresses) {
  auto main = start();
  main->committed = "https://velaro.vn/desktop/";
  const std::string link = "tarvik://auth?code=" + kCode;
  const std::string bad_payloads[] = {"",
                                      "{}",
                                      "\"" + link + "\"",
                                      "[" + link + "]",
                                      "[\"" + link + "\", 1]",
                                      "[\"" + link + "\", \"no address\"]",
                                      "[\"" + link + "\"] x"};
  for (const auto& bad : bad_payloads) {
    SCOPED_TRACE(bad);
    shell.emit_app_event("deep-link://new-url", bad);
    EXPECT_TRUE(main->calls.empty());
    EXPECT_TRUE(main->navigations.empty());
  }
  shell.emit_app_event("deep-link://new-url", "[\"https://velaro.vn/\", \"" + link + "\"]");
  EXPECT_EQ(main->navigations, (std::vector<std::string>{kDone}));
}

// The action is embedded as a JSON string literal, with its quote escaped. Bytes that are not
// valid UTF-8 leave an empty string literal instead of broken script text.
TEST(MenuScript, WrapsTheActionAsAJsonString) {
  EXPECT_EQ(velaro::app::menu_command_script("a\"b"),
            "(function(c){try{if(window.VLApp&&window.VLApp.cmd)window.VLApp.cmd(c);else "
            "if(c==='reload')location.reload();else if(c==='back')history.back();else "
            "if(c==='fwd')history.forward()}catch(e){}})(\"a\\\"b\");");
  EXPECT_TRUE(velaro::app::menu_command_script("\xFF").ends_with("})(\"\");"));
}

// Menu ids must start with lower-case "cmd:". help, downloads and show-main always go to main:
// show-main only brings it forward (unminimize, show, focus), and the others show and focus it,
// then run the script. All other actions, the empty one included, run in the focused window, or in
// main when nothing is focused.
TEST_F(DeepLinks, MenuCommandsGoToMainOrTheFocusedWindow) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(velaro::app::build_app_window(
      shell, {"https://velaro.vn/p", "pop1", "Velaro", 1100, 800, {}}));
  const auto script = [](const char* action) {
    return std::vector<std::string>{velaro::app::menu_command_script(action)};
  };
  using V = std::vector<std::string>;
  const struct {
    const char* id;
    const char* focused;  // label, or "" for none
    V main_calls, main_scripts, pop_calls, pop_scripts;
  } cases[] = {
      {"cmd:help", "pop1", {"show", "focus"}, script("help"), {}, {}},
      {"cmd:downloads", "pop1", {"show", "focus"}, script("downloads"), {}, {}},
      {"cmd:reload", "pop1", {}, {}, {}, script("reload")},
      {"cmd:reload", "", {"show", "focus"}, script("reload"), {}, {}},
      {"cmd:back", "main", {"show", "focus"}, script("back"), {}, {}},
      {"cmd:", "pop1", {}, {}, {}, script("")},
      {"cmd:show-main", "pop1", {"unminimize", "show", "focus"}, {}, {}, {}},
      {"show-main", "pop1", {}, {}, {}, {}},
      {"cmd", "", {}, {}, {}, {}},
      {"CMD:help", "", {}, {}, {}, {}},
  };
  auto main = shell.fake_window("main");
  auto pop = shell.fake_window("pop1");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " focused " + c.focused);
    for (auto* w : {main.get(), pop.get()}) {
      w->calls.clear();
      w->scripts.clear();
      // Only the window whose label equals c.focused counts as focused; with "" neither does.
      w->focused = w->label() == c.focused;
    }
    velaro::app::handle_menu_event(shell, c.id);
    EXPECT_EQ(main->calls, c.main_calls);
    EXPECT_EQ(main->scripts, c.main_scripts);
    EXPECT_EQ(pop->calls, c.pop_calls);
    EXPECT_EQ(pop->scripts, c.pop_scripts);
  }

  // Without main: main-only actions go nowhere, the rest still reach the focused window.
  shell.window_closed("main");
  pop->scripts.clear();
  pop->focused = true;
  velaro::app::handle_menu_event(shell, "cmd:help");
  velaro::app::handle_menu_event(shell, "cmd:show-main");
  EXPECT_TRUE(pop->scripts.empty());
  velaro::app::handle_menu_event(shell, "cmd:fwd");
  EXPECT_EQ(pop->scripts, script("fwd"));
  EXPECT_FALSE(shell.window("main"));
}

}  // namespace
