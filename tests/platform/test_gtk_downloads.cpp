// Downloads a page starts inside the web view, and the view's cookies.
#include <libsoup/soup.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "support/http_test_server.h"
#include "test_gtk_support.h"

namespace velaro::gtk_test {
namespace {

using velaro::testing::HttpTestServer;
using velaro::testing::TestConnection;
using velaro::testing::TestRequest;

// Reads a file's whole contents as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(GtkShellTest, DownloadsGoWhereTheHookSaysAndEachFinishesOnce) {
  HttpTestServer server;
  const std::string body(50'000, 'x');
  const velaro::testing::TestHeaders binary{{"Content-Type", "application/octet-stream"}};
  server.route("/refused.bin", HttpTestServer::reply(200, "nope", binary));
  // Promises 1000 bytes but sends five before the connection closes, so this download must end as
  // failed.
  server.route("/broken.bin", [](const TestRequest&, TestConnection& c) {
    c.send(velaro::testing::response_head(
        200, {{"Content-Type", "application/octet-stream"}, {"Content-Length", "1000"}}));
    c.send("short");  // then the connection closes
  });
  server.route("/file.bin", HttpTestServer::reply(
                                200, body,
                                {{"Content-Type", "application/octet-stream"},
                                 {"Content-Disposition", "attachment; filename=\"báo cáo.pdf\""}}));
  const auto folder = root_ / "downloads";
  std::filesystem::create_directories(folder);

  std::vector<platform::DownloadRequested> requested;
  std::vector<platform::DownloadFinished> finished;
  auto shell = make_shell(base_config());
  auto options = page("main", server.url("/refused.bin"));
  // An empty destination refuses the download; any other request goes to saved-N with id-N, where
  // N counts the requests so far, so the second request gets saved-2 and id-2.
  options.hooks.on_download_requested = [&](platform::Window&,
                                            const platform::DownloadRequested& r) {
    requested.push_back(r);
    if (r.url.ends_with("refused.bin")) return platform::DownloadDestination{};
    const std::string n = std::to_string(requested.size());
    return platform::DownloadDestination{folder / ("saved-" + n), "id-" + n};
  };
  options.hooks.on_download_finished = [&](platform::Window&, const platform::DownloadFinished& f) {
    finished.push_back(f);
  };
  auto w = open(std::move(options));

  // Opening refused.bin starts a download instead of showing a page, and the hook refuses it as
  // the first request.
  ASSERT_TRUE(run_until([&] { return requested.size() == 1; }));
  ASSERT_TRUE(w->navigate(server.url("/broken.bin")));
  ASSERT_TRUE(run_until([&] { return finished.size() == 1; }));
  ASSERT_TRUE(w->navigate(server.url("/file.bin")));
  ASSERT_TRUE(run_until([&] { return finished.size() == 2; }));

  // broken.bin is request 2 and file.bin is request 3, which fixes the ids id-2 and id-3 and the
  // path saved-3 checked below.
  ASSERT_EQ(requested.size(), 3u);
  EXPECT_EQ(requested[0].url, server.url("/refused.bin"));
  EXPECT_EQ(requested[2].url, server.url("/file.bin"));
  // The name comes from the Content-Disposition header, non-ASCII letters included.
  EXPECT_EQ(requested[2].suggested_name, "báo cáo.pdf");
  // The refused download is never reported as finished.
  EXPECT_EQ(finished[0].url, server.url("/broken.bin"));
  EXPECT_FALSE(finished[0].success);
  EXPECT_EQ(finished[0].id, "id-2");
  EXPECT_EQ(finished[1].url, server.url("/file.bin"));
  EXPECT_TRUE(finished[1].success);
  EXPECT_EQ(finished[1].id, "id-3");
  EXPECT_EQ(finished[1].path, folder / "saved-3");
  EXPECT_EQ(slurp(folder / "saved-3"), body);
  // The refused download left no file behind under the name of the first request.
  EXPECT_FALSE(std::filesystem::exists(folder / "saved-1"));
}

// Adds a cookie for example.test with a lifetime in seconds, then waits for the engine to confirm
// it; done is a local, so the wait below keeps it alive until the callback sets it.
void add_cookie(WebKitCookieManager* cookies, const char* name, const char* value, int max_age) {
  SoupCookie* cookie = soup_cookie_new(name, value, "example.test", "/", max_age);
  bool done = false;
  webkit_cookie_manager_add_cookie(
      cookies, cookie, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        EXPECT_TRUE(webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                            nullptr));
        *static_cast<bool*>(data) = true;
      },
      &done);
  soup_cookie_free(cookie);
  ASSERT_TRUE(run_until([&] { return done; }));
}

TEST_F(GtkShellTest, CookieHeaderHasTheViewsCookiesForTheAddressAndTheyPersist) {
  add_page("/index.html", "<p>cookies</p>");
  auto shell = make_shell(base_config());
  auto w = open(page("main", "index.html"));
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(shell->web_context()));
  add_cookie(cookies, "a", "1", 3600);
  add_cookie(cookies, "b", "2", 3600);

  std::optional<std::expected<std::string, std::string>> here;
  w->cookie_header("https://example.test/desktop/", [&](auto r) { here = std::move(r); });
  ASSERT_TRUE(run_until([&] { return here.has_value(); }));
  ASSERT_TRUE(here->has_value()) << here->error();
  // Both cookies match this host and path, and they come back joined into one Cookie header value.
  EXPECT_EQ(**here, "a=1; b=2");

  // From a worker, which waits while the UI thread asks the engine.
  std::promise<std::expected<std::string, std::string>> other_host;
  // The main thread keeps the loop running until the future is ready and only then joins the
  // worker, since the worker's lookup is answered on the UI thread.
  auto answer = other_host.get_future();
  std::thread worker([&] {
    w->cookie_header("https://other.test/", [&](auto r) { other_host.set_value(std::move(r)); });
  });
  ASSERT_TRUE(run_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
  worker.join();
  auto none = answer.get();
  ASSERT_TRUE(none.has_value()) << none.error();
  // A host with no cookies gives an empty header, not an error.
  EXPECT_EQ(*none, "");

  // The view's cookies are written to cookies.sqlite under the data folder.
  EXPECT_TRUE(
      run_until([&] { return std::filesystem::exists(root_ / "data" / "cookies.sqlite"); }));

  ASSERT_TRUE(w->close());
  std::optional<std::expected<std::string, std::string>> closed;
  // After close, a lookup still calls back, with an error instead of a header.
  w->cookie_header("https://example.test/", [&](auto r) { closed = std::move(r); });
  ASSERT_TRUE(run_until([&] { return closed.has_value(); }));
  EXPECT_EQ(*closed, std::unexpected(std::string("the window is closed")));
}

}  // namespace
}  // namespace velaro::gtk_test
