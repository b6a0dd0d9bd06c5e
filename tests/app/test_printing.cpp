/*
 * Checks the print path. compose_print_page adds a ready script to the caller's HTML. print_html,
 * driven through the shell's on_invoke, stores that page and opens a separate print window. That
 * window's on_title_changed hook prints once the script signals. serve_print_page answers every
 * request on the scheme with the stored page, and print_window prints the calling window. The
 * Printing fixture runs setup on a FakeShell with a temp config folder, so tests share the app
 * state's stored page and the fake runtime's timers. Replies are caught in a shared optional
 * because a second print request answers only after a timer fires.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/printing.h"
#include "app/run_app.h"
#include "dl/program_state.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using nlohmann::json;
using velaro::platform::CommandReply;
using velaro::testing::FakeShell;
using velaro::testing::test_context;
namespace app = velaro::app;

// Counts exact matches of one recorded call name; for example {"focus","destroy","focus"} with
// "focus" gives 2.
int count(const std::vector<std::string>& calls, const std::string& what) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

TEST(PrintPage, ScriptGoesBeforeTheLastClosingBodyTag) {
  const std::string s(app::print_ready_script());
  // The script goes before the last lowercase "</body>" only. An uppercase tag or an incomplete
  // "a</body" finds no match, so the script is appended at the end. An empty page becomes the
  // script alone.
  struct Case {
    std::string html, page;
  } cases[] = {
      {"<body>a</body>", "<body>a" + s + "</body>"},
      {"<body>a</body><body>b</body>x", "<body>a</body><body>b" + s + "</body>x"},
      {"</body>", s + "</body>"},
      {"<BODY>a</BODY>", "<BODY>a</BODY>" + s},
      {"<p>no body", "<p>no body" + s},
      {"a</body", "a</body" + s},
      {"", s},
  };
  for (const auto& c : cases) EXPECT_EQ(app::compose_print_page(c.html), c.page) << c.html;
  // The script is a single script element that carries the marker title the print window's title
  // hook waits for.
  EXPECT_TRUE(s.starts_with("<script>") && s.ends_with("</script>"));
  EXPECT_NE(s.find("'__VLN_PRINT_READY__'"), std::string::npos);
}

TEST(PrintPage, WindowTitleIsTrimmedAndCutByCharacters) {
  const std::string a80(80, 'a');
  std::string viet100;
  for (int i = 0; i < 100; ++i) viet100 += "ễ";
  std::string viet80;
  for (int i = 0; i < 80; ++i) viet80 += "ễ";
  struct Case {
    std::string title, window;
  } cases[] = {
      {"", "Bản in — "},
      {" \t\n ", "Bản in — "},
      {"  Hoá đơn 12  ", "Bản in — Hoá đơn 12"},
      {"\u3000Giá\u00a0", "Bản in — Giá"},
      {a80 + "bcd", "Bản in — " + a80},
      {viet100, "Bản in — " + viet80},
      {"   " + a80 + "b", "Bản in — " + a80},
  };
  for (const auto& c : cases) EXPECT_EQ(app::print_window_title(c.title), c.window) << c.title;
}

class Printing : public ::testing::Test {
 protected:
  // Setup must succeed so that the app state, with its stored page and lock, exists for every
  // test.
  void SetUp() override {
    dir = velaro::testing::make_temp_folder("velaro-printing");
    shell.config = app::make_shell_config("UA/1", app::build_site(), test_context());
    shell.config_dir = dir;
    ASSERT_TRUE(shell.run_setup().has_value());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // print_html through the gate and the dispatcher; the reply may come later.
  std::shared_ptr<std::optional<CommandReply>> print_html(json args) {
    // Shared so the reply callback can fill it after this helper returns, as when a timer delays
    // the answer; until then it stays empty.
    auto result = std::make_shared<std::optional<CommandReply>>();
    velaro::platform::Invocation call{"print_html",
                                      std::move(args),
                                      "main",
                                      "https://velaro.vn/desktop/",
                                      "https://velaro.vn",
                                      [result](CommandReply r) {
                                        // Each invocation must be answered at most once.
                                        EXPECT_FALSE(result->has_value()) << "replied twice";
                                        *result = std::move(r);
                                      }};
    // Goes through the configured invoke handler, so both the argument checks and the command
    // dispatch run.
    shell.config.on_invoke(shell, std::move(call));
    return result;
  }

  std::string stored_page() {
    auto& a = velaro::dl::app_state(shell);
    // Reads under the same lock that the print command writes under.
    std::lock_guard guard(a.print_page_lock);
    return a.print_page;
  }

  std::filesystem::path dir;
  FakeShell shell;
};

TEST_F(Printing, BuildsThePrintWindowAndStoresThePage) {
  auto reply = print_html({{"html", "<body>x</body>"}, {"title", "  Hoá đơn  "}});
  ASSERT_TRUE(reply->has_value());
  ASSERT_TRUE(**reply) << (*reply)->error();
  // Three dereferences: the shared pointer, the optional, then the expected reply's value, which
  // is true.
  EXPECT_EQ(***reply, json(true));
  // A pause timer is scheduled only when a print window already exists.
  EXPECT_TRUE(shell.runtime_.timers.empty()) << "no pause without an earlier print window";

  auto w = shell.fake_window("print");
  ASSERT_TRUE(w);
  const auto& o = w->options;
  EXPECT_EQ(o.url, "vlprint://localhost/ban-in");
  EXPECT_EQ(o.title, "Bản in — Hoá đơn");
  EXPECT_EQ(o.user_agent, "UA/1");
  // The print window size is fixed at 900 by 1000, whatever the title or page.
  EXPECT_EQ(o.inner_size, (velaro::platform::Size{900, 1000}));
  // Built directly: none of the program's window dressing.
  EXPECT_TRUE(o.init_script.empty());
  EXPECT_FALSE(o.min_inner_size);
  EXPECT_EQ(o.theme, velaro::platform::Theme::System);
  EXPECT_FALSE(o.hooks.on_navigation || o.hooks.on_new_window || o.hooks.on_download_requested ||
               o.hooks.on_download_finished);
  // The title hook is the only hook set; it waits for the marker before printing.
  EXPECT_TRUE(o.hooks.on_title_changed);
  EXPECT_EQ(count(w->calls, "focus"), 1);
  // The page is stored with the script placed before its last closing body tag.
  EXPECT_EQ(stored_page(), "<body>x" + std::string(app::print_ready_script()) + "</body>");
}

TEST_F(Printing, SizeLimitIsExactly80MiB) {
  // 80 MiB is 80 × 1024 × 1024 = 83,886,080 bytes, and exactly this much is accepted.
  const std::size_t limit = 83'886'080;
  auto accepted = print_html({{"html", std::string(limit, 'a')}, {"title", "lớn"}});
  ASSERT_TRUE(accepted->has_value() && **accepted);
  ASSERT_TRUE(shell.fake_window("print"));
  const std::string stored = stored_page();
  // Nothing is cut: the whole page plus the script is stored.
  EXPECT_EQ(stored.size(), limit + app::print_ready_script().size());

  // One byte more: refused, and the open print window and the stored page stay.
  auto refused = print_html({{"html", std::string(limit + 1, 'a')}, {"title", "x"}});
  ASSERT_TRUE(refused->has_value());
  ASSERT_FALSE(**refused);
  EXPECT_EQ((*refused)->error(), "Nội dung in quá lớn.");
  auto w = shell.fake_window("print");
  ASSERT_TRUE(w);
  EXPECT_EQ(count(w->calls, "destroy"), 0);
  EXPECT_EQ(w->options.title, "Bản in — lớn");
  EXPECT_TRUE(stored_page() == stored);
  // The size check runs before any earlier window is closed, so no pause is scheduled.
  EXPECT_TRUE(shell.runtime_.timers.empty());
}

TEST_F(Printing, AnEarlierPrintWindowGoesAndTheNewOneComesAfterThePause) {
  ASSERT_TRUE(print_html({{"html", "first"}, {"title", "1"}})->has_value());
  auto first = shell.fake_window("print");
  ASSERT_TRUE(first);

  auto reply = print_html({{"html", "second"}, {"title", "2"}});
  // The first window was focused when built and is destroyed by the second request.
  EXPECT_EQ(first->calls, (std::vector<std::string>{"focus", "destroy"}));
  EXPECT_FALSE(shell.fake_window("print"));
  EXPECT_FALSE(reply->has_value()) << "no reply before the pause";
  ASSERT_EQ(shell.runtime_.timers.size(), 1u);
  // The pause between destroying the old window and building the new one is 150 ms.
  EXPECT_EQ(shell.runtime_.timers[0].first, std::chrono::milliseconds(150));
  // Until the pause ends, the first page is still the stored one; the new page is stored only
  // after the timer fires.
  EXPECT_EQ(stored_page(), "first" + std::string(app::print_ready_script()));

  // Firing the timer stores the new page, builds the new window and sends the deferred reply.
  shell.runtime_.fire_timers();
  ASSERT_TRUE(reply->has_value() && **reply);
  auto second = shell.fake_window("print");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->options.title, "Bản in — 2");
  EXPECT_EQ(stored_page(), "second" + std::string(app::print_ready_script()));
}

TEST_F(Printing, ABuildFailureIsReportedAndThePageStaysStored) {
  // The fake shell's window creation fails with this text, which the error reply carries after a
  // fixed prefix.
  shell.create_error = "no display";
  auto reply = print_html({{"html", "doc"}, {"title", ""}});
  ASSERT_TRUE(reply->has_value());
  ASSERT_FALSE(**reply);
  EXPECT_EQ((*reply)->error(), "Không mở được cửa sổ in: no display");
  // The page is stored before the window is built, so a failed build leaves it stored.
  EXPECT_EQ(stored_page(), "doc" + std::string(app::print_ready_script()));
}

TEST_F(Printing, ArgumentsAreReadHtmlFirst) {
  // Arguments are checked in order, so the missing html is reported even though the title also has
  // the wrong type.
  auto reply = print_html({{"title", 5}});
  ASSERT_TRUE(reply->has_value() && !**reply);
  EXPECT_EQ((*reply)->error(),
            "invalid args `html` for command `print_html`: command print_html missing required key "
            "html");
  // A null title is refused rather than treated as empty, and neither failure builds a window.
  reply = print_html({{"html", "x"}, {"title", nullptr}});
  ASSERT_TRUE(reply->has_value() && !**reply);
  EXPECT_EQ((*reply)->error(),
            "invalid args `title` for command `print_html`: invalid type: null, expected a string");
  EXPECT_FALSE(shell.fake_window("print"));
}

TEST_F(Printing, TheMarkerPrintsOnceAndSetsTheTitleBackEachTime) {
  ASSERT_TRUE(print_html({{"html", "x"}, {"title", "Hoá đơn"}})->has_value());
  auto w = shell.fake_window("print");
  ASSERT_TRUE(w);
  auto& watch = w->options.hooks.on_title_changed;

  // A title other than the marker neither prints nor resets the window title.
  watch(*w, "Trang của khách");
  EXPECT_EQ(w->title, "Bản in — Hoá đơn") << "other titles leave the window title";
  EXPECT_EQ(count(w->calls, "print"), 0);
  // The match is exact, so a trailing space is not the marker.
  watch(*w, "__VLN_PRINT_READY__ ");
  EXPECT_EQ(count(w->calls, "print"), 0);

  // Acts as the page setting the marker title before the hook sees it.
  w->title = "__VLN_PRINT_READY__";
  watch(*w, "__VLN_PRINT_READY__");
  EXPECT_EQ(w->title, "Bản in — Hoá đơn");
  w->title = "__VLN_PRINT_READY__";
  watch(*w, "__VLN_PRINT_READY__");
  EXPECT_EQ(w->title, "Bản in — Hoá đơn");
  // The printed flag lets only the first marker print, while each marker sets the window title
  // back; that gives two title calls.
  EXPECT_EQ(count(w->calls, "print"), 1);
  EXPECT_EQ(count(w->calls, "title"), 2);
}

TEST(PrintReady, AFailedPrintIsOneLineOnStandardError) {
  FakeShell shell;
  velaro::platform::WindowOptions options;
  options.label = "print";
  auto w = std::make_shared<velaro::testing::FakeWindow>(shell, options);
  w->print_error = "không có máy in";
  // Called directly with its own flag, as the print window's hook would call it.
  std::atomic<bool> printed = false;
  ::testing::internal::CaptureStderr();
  app::watch_print_ready(*w, "__VLN_PRINT_READY__", "Bản in — a", printed);
  app::watch_print_ready(*w, "__VLN_PRINT_READY__", "Bản in — a", printed);
  // The failure writes one line. The second call finds the flag already set, even though the first
  // print failed, and writes nothing more.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "in thất bại: không có máy in\n");
  EXPECT_TRUE(printed);
}

TEST_F(Printing, PrintWindowPrintsTheCallersPage) {
  // print_window prints the window that invoked it, here main.
  auto reply = shell.invoke("main", "https://velaro.vn/desktop/", "print_window", json::object());
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, json(true));
  auto main = shell.fake_window("main");
  EXPECT_EQ(count(main->calls, "print"), 1);

  // A print failure comes back as an error reply with a fixed prefix.
  main->print_error = "the shell has shut down";
  reply = shell.invoke("main", "https://velaro.vn/desktop/", "print_window", json::object());
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), "Không mở được hộp thoại in: the shell has shut down");

  // A label with no window gives this error text.
  auto gone = app::print_window(shell, "w7");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "current webview is not a WebviewWindow");
}

TEST_F(Printing, EveryAddressOnTheSchemeGetsTheStoredPage) {
  // Before any print_html the stored page is empty, yet the status is still 200.
  auto empty = app::serve_print_page(shell, {"vlprint://localhost/ban-in", "/ban-in", "GET"});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");

  ASSERT_TRUE(print_html({{"html", "<p>Giá</p>"}, {"title", ""}})->has_value());
  const std::string page = "<p>Giá</p>" + std::string(app::print_ready_script());
  // Path and method are ignored: every request gets the same stored page, marked not to be cached.
  for (const char* path : {"/ban-in", "/img/logo.png", "/", "/style.css?v=2"}) {
    auto r =
        app::serve_print_page(shell, {std::string("vlprint://localhost") + path, path, "POST"});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(r.headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}));
    EXPECT_EQ(r.body, page) << path;
  }
}

}  // namespace
