/*
 * Tests the navigation, new-window, external-open and title policies that the window builder
 * installs as hooks. on_navigation returns Allow or Deny, and may hand the address to the system
 * opener or to the deep-link handler. on_new_window returns Window or Deny, and may create a
 * numbered pop-up or open the address externally. on_title_changed sets a trimmed title. Acts
 * outside the page depend on the RequestSource: a main frame showing a site https page, or the
 * app's own pages, act freely. Other sources act only once per named user gesture, which
 * GestureLedger records.
 */
#include <gtest/gtest.h>

#include "app/navigation.h"
#include "app/run_app.h"
#include "app/window_builder.h"
#include "context/assets.h"
#include "dl/program_state.h"
#include "dl/web_download_policy.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using velaro::platform::Decision;
using velaro::platform::NewWindowRequest;
using velaro::platform::NewWindowResponse;
using velaro::platform::RequestSource;

// A main frame whose document is a site page; the default source for the fixture's helpers.
const RequestSource kMainFrame{.main_frame = true, .document_origins = {"https://velaro.vn"}};
using velaro::testing::FakeShell;
using velaro::util::Url;
namespace fs = std::filesystem;

// The script expected in main after a sign-in hand-off. It re-enables one element and puts text
// and a class on another, all inside try, so a page without them is unaffected.
const char kNotice[] =
    "(function(){try{var b=document.getElementById('lgg');if(b)b.disabled=false;var "
    "m=document.getElementById('lgm');if(m){m.textContent='Đã mở trang đăng nhập Google trong "
    "trình "
    "duyệt. Đăng nhập xong, Velaro sẽ tự vào tài khoản.';m.classList.add('ok')}}catch(e){}})();";

using velaro::testing::test_context;

// Parses or fails the test; the fallback keeps the caller running after a failure.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(*Url::parse("about:invalid"));
}

// Setup makes main, then the test builds a second window w1. Navigations are sent through w1's
// hook, and new windows through main's.
class Policies : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velaro::testing::make_temp_folder("velaro-nav");
    shell.config =
        velaro::app::make_shell_config("UA/1", velaro::app::build_site(), test_context());
    shell.config_dir = dir;
    ASSERT_TRUE(shell.run_setup().has_value());
    main = shell.fake_window("main");
    ASSERT_TRUE(velaro::app::build_app_window(
        shell, {"https://velaro.vn/a", "w1", "Velaro", 1240, 820, {}}));
    other = shell.fake_window("w1");
  }
  void TearDown() override { fs::remove_all(dir); }

  Decision navigate(velaro::testing::FakeWindow& from, const std::string& address,
                    RequestSource source = kMainFrame) {
    return from.options.hooks.on_navigation(from, {address, std::move(source)});
  }
  NewWindowResponse open(const std::string& address,
                         velaro::platform::NewWindowFeatures features = {},
                         RequestSource source = kMainFrame) {
    return main->options.hooks.on_new_window(
        *main, NewWindowRequest{address, std::move(features), std::move(source)});
  }

  fs::path dir;
  FakeShell shell;
  std::shared_ptr<velaro::testing::FakeWindow> main, other;
};

// On an https site only https counts, for the site's host or its www form, with any port, letter
// case or user info. Plain http counts only when the site's base is http. A Site built with an
// empty second member allows nothing.
TEST(AllowedUrl, SchemesHostsAndPlainHttp) {
  const auto https_site = velaro::model::make_site("velaro.vn", "https://velaro.vn");
  const auto http_site = velaro::model::make_site("velaro.vn", "http://velaro.vn");
  struct Case {
    const char* address;
    bool on_https_site, on_http_site;
  } cases[] = {
      {"https://velaro.vn/desktop/", true, true},
      {"https://WWW.Velaro.VN:8443/a?b#c", true, true},
      {"https://user:pw@velaro.vn/", true, true},
      {"http://velaro.vn/", false, true},
      {"http://www.velaro.vn:8080/", false, true},
      {"https://velaro.vn.evil.example/", false, false},
      {"https://evil.example/velaro.vn", false, false},
      {"wss://velaro.vn/", false, false},
      {"ftp://velaro.vn/", false, false},
      {"data:text/html,velaro.vn", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velaro::model::is_allowed_url(https_site, url(c.address)), c.on_https_site)
        << c.address;
    EXPECT_EQ(velaro::model::is_allowed_url(http_site, url(c.address)), c.on_http_site)
        << c.address;
  }
  EXPECT_FALSE(velaro::model::is_allowed_url(velaro::model::Site{"https://velaro.vn", {}},
                                             url("https://velaro.vn/")));
}

// The https host must match exactly, and the path must start with one of the prefixes, matched
// case-sensitively. Query text and look-alike hosts do not count.
TEST(GoogleSignIn, HostAndPathPrefixes) {
  struct Case {
    const char* address;
    bool sign_in;
  } cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=1", true},
      {"https://accounts.google.com/signin/v2/identifier", true},
      {"https://accounts.google.com/signinchooser", true},
      {"https://accounts.google.com/v3/signin/identifier", true},
      {"https://accounts.google.com/ServiceLogin?continue=x", true},
      {"https://accounts.google.com/servicelogin", false},
      {"https://accounts.google.com/accounts", false},
      {"https://accounts.google.com/?next=/signin", false},
      {"http://accounts.google.com/signin", false},
      {"https://accounts.google.com.evil.example/signin", false},
      {"https://google.com/signin", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velaro::app::is_google_sign_in_url(url(c.address)), c.sign_in) << c.address;
}

// tel, sms, mailto, http, https and one app scheme are handed to the system in order. Any other
// scheme gets the fixed error and opens nothing.
TEST_F(Policies, OpenExternalAcceptsItsSchemesOnly) {
  for (const char* ok : {"tel:+84901234567", "sms:+84901234567", "zalo://conversation?phone=1",
                         "mailto:a@velaro.vn", "http://example.com/", "https://example.com/"}) {
    EXPECT_TRUE(velaro::app::open_external_url(shell, url(ok))) << ok;
  }
  EXPECT_EQ(shell.opened,
            (std::vector<std::string>{"tel:+84901234567", "sms:+84901234567",
                                      "zalo://conversation?phone=1", "mailto:a@velaro.vn",
                                      "http://example.com/", "https://example.com/"}));
  shell.opened.clear();
  for (const char* refused :
       {"facetime:a@b.c", "file:///etc/passwd", "javascript:alert(1)", "ftp://x/"}) {
    auto result = velaro::app::open_external_url(shell, url(refused));
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error(), "Liên kết này không mở được.");
  }
  EXPECT_TRUE(shell.opened.empty());
}

// Web, data, blob, about, javascript and the app's internal schemes are allowed, so other hosts
// still load in the frame. Openable external schemes are denied and handed out. Unknown schemes
// and text that is not an address are denied silently. No navigation creates a window beyond main
// and w1.
TEST_F(Policies, NavigationBySchemes) {
  struct Case {
    const char* address;
    Decision decision;
    bool opened;
  } cases[] = {
      {"https://evil.example/any/page", Decision::Allow, false},
      {"http://example.com/", Decision::Allow, false},
      {"https://accounts.google.com/accounts", Decision::Allow, false},
      {"http://accounts.google.com/signin", Decision::Allow, false},
      {"data:text/html,hi", Decision::Allow, false},
      {"blob:https://velaro.vn/0b6c", Decision::Allow, false},
      {"about:blank", Decision::Allow, false},
      {"javascript:void(0)", Decision::Allow, false},
      {"ipc://localhost/invoke", Decision::Allow, false},
      {"asset://localhost/x.png", Decision::Allow, false},
      {"velaro://localhost/index.html", Decision::Allow, false},
      {"vlprint://localhost/ban-in", Decision::Allow, false},
      {"mailto:a@velaro.vn", Decision::Deny, true},
      {"tel:+84901234567", Decision::Deny, true},
      {"sms:+84901234567", Decision::Deny, true},
      {"zalo://conversation?phone=1", Decision::Deny, true},
      {"facetime:a@velaro.vn", Decision::Deny, false},
      {"ftp://velaro.vn/file", Decision::Deny, false},
      {"file:///etc/passwd", Decision::Deny, false},
      {"not an address", Decision::Deny, false},
  };
  for (const auto& c : cases) {
    shell.opened.clear();
    EXPECT_EQ(navigate(*other, c.address), c.decision) << c.address;
    EXPECT_EQ(shell.opened.size(), c.opened ? 1u : 0u) << c.address;
  }
  EXPECT_TRUE(main->scripts.empty()) << "only the Google sign-in brings the notice";
  EXPECT_EQ(shell.created_labels.size(), 2u) << "no navigation makes a window";
}

// A Google sign-in page is denied in the frame and opened in the system browser, and the notice
// runs in main. With main closed, the browser still opens.
TEST_F(Policies, GoogleSignInGoesToTheBrowserAndNoticeToMain) {
  const std::string signin = "https://accounts.google.com/o/oauth2/v2/auth?client_id=1&scope=email";
  EXPECT_EQ(navigate(*other, signin), Decision::Deny);
  EXPECT_EQ(shell.opened, (std::vector<std::string>{signin}));
  EXPECT_EQ(main->scripts, (std::vector<std::string>{kNotice}));
  EXPECT_TRUE(other->scripts.empty()) << "the notice goes to main, not to the requesting window";

  ASSERT_TRUE(main->close());
  EXPECT_EQ(navigate(*other, "https://accounts.google.com/signin"), Decision::Deny);
  EXPECT_EQ(shell.opened.size(), 2u) << "without main the browser still opens";
}

// A tarvik link met while navigating is denied and passed to the deep-link handler. main has not
// committed a site page, so the target is stored and the boot hook runs.
TEST_F(Policies, DeepLinkNavigationIsHandedOver) {
  main->calls.clear();
  EXPECT_EQ(navigate(*other, "tarvik://auth?code=0123456789abcdef0123456789abcdef"),
            Decision::Deny);
  EXPECT_TRUE(shell.opened.empty());
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  // Main still shows the boot page: the target waits there.
  EXPECT_EQ(velaro::dl::app_state(shell).pending_boot_target,
            "https://velaro.vn/api.php?applogin=0123456789abcdef0123456789abcdef&desk=1");
  EXPECT_EQ(main->scripts, (std::vector<std::string>{"window.__vlBoot&&window.__vlBoot()"}));
}

// The hand-off needs three things: the requesting window has committed an https site page or the
// boot page, the request comes from a main frame, and no related document is of another origin. A
// gesture does not make up for any of these. A refused link is still denied, and it neither stores
// a target nor brings main forward.
TEST_F(Policies, SignInLinksComeOnlyFromTheMainFrameOfOwnPages) {
  const std::string link = "tarvik://auth?code=0123456789abcdef0123456789abcdef";
  const RequestSource site_frame{.main_frame = false,
                                 .frame_origins = {"https://velaro.vn"},
                                 .user_gesture = true,
                                 .gesture = 1};
  const RequestSource unknown_frame{.user_gesture = true, .gesture = 2};
  // Opened by another origin's document, which may navigate its opener.
  RequestSource foreign_pop_up = kMainFrame;
  foreign_pop_up.related_origins = {"https://other.test"};
  struct Case {
    const char* committed;
    RequestSource source;
    bool handled;
  } cases[] = {
      {"https://velaro.vn/desktop/", kMainFrame, true},
      {"velaro://localhost/index.html", kMainFrame, true},  // the boot page
      {"https://other.test/", kMainFrame, false},
      {"http://velaro.vn/desktop/", kMainFrame, false},
      {"", kMainFrame, false},
      {"https://velaro.vn/desktop/", site_frame, false},
      {"https://velaro.vn/desktop/", unknown_frame, false},
      {"https://velaro.vn/desktop/", foreign_pop_up, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.committed);
    other->committed = c.committed;
    main->calls.clear();
    main->scripts.clear();
    velaro::dl::app_state(shell).pending_boot_target.reset();
    EXPECT_EQ(navigate(*other, link, c.source), Decision::Deny);
    EXPECT_EQ(velaro::dl::app_state(shell).pending_boot_target.has_value(), c.handled);
    EXPECT_EQ(main->calls.empty(), !c.handled) << "a refused link does not even bring main forward";
    EXPECT_EQ(main->scripts.empty(), !c.handled);
  }
  EXPECT_TRUE(shell.opened.empty());
}

// may_act is true where every known origin is the site's own https origin, at any port or letter
// case, or the app's own origin. Each source is tried first without a gesture, then with a fresh
// gesture for each act, and with a gesture any source may act. The four external acts are two
// hand-offs, the sign-in, and an ad window sent to the browser; a site pop-up also adds a window.
TEST_F(Policies, DocumentsOfOtherOriginsActOutsideThePageOnlyOnAGesture) {
  const std::vector<std::string> site{"https://velaro.vn"};
  const std::vector<std::string> other_origin{"https://other.test"};
  struct Source {
    const char* name;
    RequestSource source;
    bool may_act;
  } sources[] = {
      {"main frame", kMainFrame, true},
      {"frame unknown, no sub-frames", {.document_origins = site}, true},
      {"frame unknown, site sub-frames",
       {.frame_origins = {"https://www.velaro.vn:8443"}, .document_origins = site},
       true},
      {"app page sub-frame", {.main_frame = false, .frame_origins = {"velaro://localhost"}}, true},
      {"boot page", {.document_origins = {"velaro://localhost"}}, true},
      {"site pop-up of the boot page",
       {.document_origins = site, .related_origins = {"velaro://localhost"}},
       true},
      {"frame unknown, a foreign sub-frame",
       {.frame_origins = {"https://velaro.vn", "https://other.test"}, .document_origins = site},
       false},
      {"foreign sub-frame", {.main_frame = false, .frame_origins = other_origin}, false},
      {"opaque sub-frame", {.main_frame = false, .frame_origins = {"null"}}, false},
      {"plain-http site sub-frame",
       {.main_frame = false, .frame_origins = {"http://velaro.vn"}},
       false},
      // A main frame is no better than the document it shows.
      {"main frame, another origin's page",
       {.main_frame = true, .document_origins = other_origin},
       false},
      {"main frame, opaque page", {.main_frame = true, .document_origins = {"null"}}, false},
      {"about:blank another origin may have written",
       {.main_frame = true, .document_origins = {"https://velaro.vn", "https://other.test"}},
       false},
      {"site page whose opener or pop-up shows another origin",
       {.main_frame = true, .document_origins = site, .related_origins = other_origin},
       false},
  };
  const std::string signin = "https://accounts.google.com/signin/v2?x=1";
  std::uint64_t next_gesture = 100;
  for (bool gesture : {false, true}) {
    for (const auto& s : sources) {
      SCOPED_TRACE(std::string(s.name) + (gesture ? ", on gestures" : ""));
      // A fresh gesture for each act: one act per gesture.
      auto from = [&] {
        RequestSource source = s.source;
        source.user_gesture = gesture;
        source.gesture = gesture ? ++next_gesture : 0;
        return source;
      };
      const bool may_act = s.may_act || gesture;
      shell.opened.clear();
      main->scripts.clear();
      const std::size_t windows = shell.created_labels.size();
      EXPECT_EQ(navigate(*other, "mailto:a@velaro.vn?attach=/etc/passwd", from()), Decision::Deny);
      EXPECT_EQ(navigate(*other, "tel:+84901234567", from()), Decision::Deny);
      EXPECT_EQ(navigate(*other, signin, from()), Decision::Deny);
      EXPECT_EQ(open("https://example.com/ad", {}, from()).kind, NewWindowResponse::Kind::Deny);
      EXPECT_EQ(shell.opened.size(), may_act ? 4u : 0u);
      EXPECT_EQ(main->scripts.size(), may_act ? 1u : 0u) << "the sign-in notice";
      const auto pop = open("https://velaro.vn/desktop/full", {}, from());
      EXPECT_EQ(pop.kind,
                may_act ? NewWindowResponse::Kind::Window : NewWindowResponse::Kind::Deny);
      EXPECT_EQ(shell.created_labels.size(), windows + (may_act ? 1 : 0));
      // Pages of other hosts still load in the frame.
      EXPECT_EQ(navigate(*other, "https://other.test/next", from()), Decision::Allow);
    }
  }
}

// A gesture is spent by the first act that opens something. Of five window.open calls on gesture
// 7, only the first reaches the browser, and a later hand-off, pop-up or download on 7 is refused.
// A request that opens nothing spends nothing. Gesture 0 counts as none.
TEST_F(Policies, AGestureLetsAnotherOriginActOnce) {
  auto foreign = [](std::uint64_t gesture) {
    return RequestSource{.main_frame = std::nullopt,
                         .frame_origins = {"https://other.test"},
                         .document_origins = {"https://velaro.vn"},
                         .user_gesture = true,
                         .gesture = gesture};
  };
  // One click, a handler that opens five windows: one goes to the browser.
  for (int i = 0; i < 5; ++i)
    (void)open("https://other.test/ad" + std::to_string(i), {}, foreign(7));
  EXPECT_EQ(shell.opened, (std::vector<std::string>{"https://other.test/ad0"}));
  // The same gesture buys neither a hand-off, a pop-up nor a download.
  EXPECT_EQ(navigate(*other, "mailto:a@velaro.vn", foreign(7)), Decision::Deny);
  EXPECT_EQ(open("https://velaro.vn/pop", {}, foreign(7)).kind, NewWindowResponse::Kind::Deny);
  // A download folder is set so that a permitted download can return a path.
  velaro::dl::app_state(shell).settings_store.default_download_dir = dir / "Downloads";
  EXPECT_FALSE(velaro::dl::handle_download_requested(
                   shell, {"https://other.test/a.desktop", "a.desktop", 0, foreign(7)})
                   .path);
  EXPECT_EQ(shell.opened.size(), 1u);
  EXPECT_TRUE(velaro::dl::handle_download_requested(
                  shell, {"https://other.test/a.desktop", "a.desktop", 0, foreign(10)})
                  .path)
      << "a new gesture saves";

  // A request that opens nothing uses no gesture.
  EXPECT_EQ(open("sms:+84901234567", {}, foreign(8)).kind, NewWindowResponse::Kind::Deny);
  EXPECT_EQ(navigate(*other, "mailto:b@velaro.vn", foreign(8)), Decision::Deny);
  EXPECT_EQ(shell.opened.back(), "mailto:b@velaro.vn");

  // A gesture the engine cannot name is no gesture for such a document.
  EXPECT_EQ(navigate(*other, "mailto:c@velaro.vn", foreign(0)), Decision::Deny);
  EXPECT_EQ(shell.opened.size(), 2u);

  // The site's own main frame needs no gesture and uses none.
  RequestSource own = kMainFrame;
  own.user_gesture = true;
  own.gesture = 9;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(navigate(*other, "tel:+8490123456", own), Decision::Deny);
  EXPECT_EQ(shell.opened.size(), 5u);
  EXPECT_EQ(navigate(*other, "tel:+8490123457", foreign(9)), Decision::Deny);
  EXPECT_EQ(shell.opened.size(), 6u);
}

// Gesture 0 is never accepted, and each number is accepted once. After 200 numbers the earlier
// ones are still refused, while a number never taken is accepted even when it is below the highest
// one seen.
TEST(GestureLedger, EachGestureOnceWithABoundedMemory) {
  velaro::model::GestureLedger ledger;
  EXPECT_FALSE(ledger.take(0));
  for (std::uint64_t g = 1; g <= 200; ++g) EXPECT_TRUE(ledger.take(g));
  for (std::uint64_t g : {1u, 100u, 200u}) EXPECT_FALSE(ledger.take(g)) << g;
  EXPECT_TRUE(ledger.take(202));
  EXPECT_TRUE(ledger.take(201)) << "out of order, but never taken";
}

// Pop-ups take labels pop1, pop2 and so on from the same counter that open_window uses. Calling
// next_window_number once takes 2, so the next pop-up is pop3. Numbers are not reused after a
// close, so pop5 closing leaves pop6 next.
TEST_F(Policies, PopUpsShareTheWindowCounter) {
  auto blank = open("about:blank");
  ASSERT_EQ(blank.kind, NewWindowResponse::Kind::Window);
  auto pop1 = shell.fake_window("pop1");
  ASSERT_TRUE(pop1);
  EXPECT_EQ(blank.window, pop1);
  // The pop-up defaults are pinned here: about:blank, the default title, 1100x800 with a 760x520
  // minimum, no centring, no position, the shell's user agent and a title hook.
  EXPECT_EQ(pop1->options.url, "about:blank");
  EXPECT_EQ(pop1->title, "Velaro");
  EXPECT_EQ(pop1->options.inner_size, (velaro::platform::Size{1100, 800}));
  EXPECT_EQ(pop1->options.min_inner_size, (velaro::platform::Size{760, 520}));
  EXPECT_FALSE(pop1->options.center);
  EXPECT_FALSE(pop1->options.position);
  EXPECT_EQ(pop1->options.user_agent, "UA/1");
  EXPECT_TRUE(pop1->options.hooks.on_title_changed);

  // An open_window in between takes the next number.
  EXPECT_EQ(velaro::dl::app_state(shell).next_window_number(), 2u);

  auto site = open("https://velaro.vn/desktop/album?id=4");
  ASSERT_EQ(site.kind, NewWindowResponse::Kind::Window);
  ASSERT_TRUE(shell.fake_window("pop3"));
  EXPECT_EQ(shell.fake_window("pop3")->options.url, "https://velaro.vn/desktop/album?id=4");

  EXPECT_EQ(open("https://WWW.VELARO.vn:8443/x").kind, NewWindowResponse::Kind::Window);
  EXPECT_TRUE(shell.fake_window("pop4")) << "ports and letter case do not matter";

  // window.open() and window.open("") reach the hook with no address.
  auto empty = open("");
  ASSERT_EQ(empty.kind, NewWindowResponse::Kind::Window);
  EXPECT_EQ(shell.fake_window("pop5")->options.url, "about:blank");
  (void)shell.fake_window("pop5")->close();

  // A pop-up's own hook opens further pop-ups.
  auto pop4 = shell.fake_window("pop4");
  EXPECT_EQ(pop4->options.hooks.on_new_window(*pop4, {"about:blank", {}, kMainFrame}).kind,
            NewWindowResponse::Kind::Window);
  EXPECT_TRUE(shell.fake_window("pop6"));
  EXPECT_TRUE(shell.opened.empty());
}

// Pins the policy's side: what an engine reports with the request reaches the pop-up's
// spec unchanged. WebKitGTK reports only the opener here and applies the page's size and
// position itself once the new view is ready, so the fake stands in for an engine that
// tells them up front.
TEST_F(Policies, PopUpTakesRequestedGeometryAndOpener) {
  // The requested inner size, position and opener reach the pop-up's options unchanged.
  struct Page : velaro::platform::Opener {};
  auto opener = std::make_shared<Page>();
  auto response = open("https://velaro.vn/in",
                       {velaro::platform::Size{500, 400}, velaro::platform::Point{40, 60}, opener});
  ASSERT_EQ(response.kind, NewWindowResponse::Kind::Window);
  auto pop = shell.fake_window("pop1");
  EXPECT_EQ(pop->options.inner_size, (velaro::platform::Size{500, 400}));
  EXPECT_EQ(pop->options.position, (velaro::platform::Point{40, 60}));
  EXPECT_EQ(pop->options.opener, opener) << "the pop-up joins the opener's session";
}

// Other hosts, plain http, mailto and tel are refused as windows but handed to the system. sms,
// the app scheme, about:blank with a fragment or query, about:srcdoc and javascript open nothing
// at all. No refusal creates a window or takes a number.
TEST_F(Policies, OtherNewWindowsAreRefused) {
  struct Case {
    const char* address;
    bool opened;
  } cases[] = {
      {"https://example.com/page", true},
      {"http://velaro.vn/desktop/", true},  // plain http is not the site's
      {"mailto:a@velaro.vn", true},
      {"tel:+84901234567", true},
      {"sms:+84901234567", false},
      {"zalo://conversation?phone=1", false},
      {"about:blank#top", false},
      {"about:blank?x", false},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    shell.opened.clear();
    auto response = open(c.address);
    EXPECT_EQ(response.kind, NewWindowResponse::Kind::Deny) << c.address;
    EXPECT_FALSE(response.window) << c.address;
    EXPECT_EQ(shell.opened.size(), c.opened ? 1u : 0u) << c.address;
  }
  EXPECT_EQ(shell.created_labels.size(), 2u);
  EXPECT_EQ(velaro::dl::app_state(shell).next_window_number(), 1u) << "refusals use no number";
}

// When creating the window fails, the error is printed and the request is denied. Its number is
// still spent, so the next pop-up is pop2.
TEST_F(Policies, FailedPopUpUsesItsNumberAndReports) {
  shell.create_error = "no display";
  ::testing::internal::CaptureStderr();
  auto response = open("about:blank");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.kind, NewWindowResponse::Kind::Deny);
  EXPECT_EQ(err, "không mở được cửa sổ mới: no display\n");
  shell.create_error.clear();
  EXPECT_EQ(open("about:blank").kind, NewWindowResponse::Kind::Window);
  EXPECT_TRUE(shell.fake_window("pop2"));
}

// Titles are trimmed of Unicode white space, including no-break and ideographic spaces and the
// line separator. A blank title falls back to the default window title. A window whose title
// cannot be set is ignored, without an error.
TEST_F(Policies, TitlesFollowPagesTrimmed) {
  struct Case {
    const char* page_title;
    const char* window_title;
  } cases[] = {
      {"Album cưới", "Album cưới"},
      {"  \t Album cưới \n", "Album cưới"},
      {"\xC2\xA0\xE3\x80\x80Ảnh\xE2\x80\xA8", "Ảnh"},  // no-break, ideographic, line separator
      {"   ", "Velaro"},
      {"", "Velaro"},
  };
  for (const auto& c : cases) {
    other->options.hooks.on_title_changed(*other, c.page_title);
    EXPECT_EQ(other->title, c.window_title) << c.page_title;
  }
  other->fail_cosmetic = true;
  other->options.hooks.on_title_changed(*other, "x");  // a failing window is no error
}

}  // namespace
