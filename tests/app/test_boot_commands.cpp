/*
 * Tests check_server and boot_target against a local HTTP test server: statuses below 500 count as
 * reachable, while 5xx, a refused connection, a redirect chain past the client's limit and a
 * silent server each map to a fixed user message. A stored boot target is handed out once.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/boot_commands.h"
#include "support/http_test_server.h"

namespace velaro::app {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;

std::shared_ptr<net::HttpClient> make_client() {
  auto client = net::HttpClient::build({.user_agent = "VelaroTest/1.0"});
  // EXPECT rather than ASSERT, so a failed build records a failure and returns nullptr instead of
  // ending the test.
  EXPECT_TRUE(client.has_value());
  return client.value_or(nullptr);
}

TEST(CheckServer, AnswersFromTheVersionAddress) {
  struct Case {
    int status;
    std::expected<nlohmann::json, std::string> want;
  };
  const Case cases[] = {
      {200, nlohmann::json(true)},
      {404, nlohmann::json(true)},
      {499, nlohmann::json(true)},
      {500, std::unexpected("Máy chủ Velaro đang bận (mã 500). Thử lại sau ít phút.")},
      {503, std::unexpected("Máy chủ Velaro đang bận (mã 503). Thử lại sau ít phút.")},
  };
  // Each status gets a fresh server and App, so the one-request check counts only that case's
  // request.
  for (const Case& c : cases) {
    HttpTestServer server;
    server.route("/desktop/version.json", HttpTestServer::reply(c.status, "{}"));
    model::App app;
    app.site.base_url = server.url();
    app.http_client = make_client();
    // 404 and 499 still count as reachable; only 500 and up give the busy message quoting the
    // code.
    EXPECT_EQ(check_server(app), c.want) << c.status;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/desktop/version.json");
  }
}

TEST(CheckServer, FollowsRedirectsWithinTheClientsLimit) {
  HttpTestServer server;
  server.route("/desktop/version.json", HttpTestServer::reply(302, "", {{"Location", "/hop/3"}}));
  server.route("/hop/", HttpTestServer::redirect_chain("/hop/"));
  model::App app;
  app.site.base_url = server.url();
  app.http_client = make_client();
  EXPECT_EQ(check_server(app), nlohmann::json(true));

  // Rerouting the same server to a longer chain is expected to pass the client's redirect limit
  // and surface as the connection-failure message.
  server.route("/desktop/version.json", HttpTestServer::reply(302, "", {{"Location", "/hop/10"}}));
  EXPECT_EQ(check_server(app).error(),
            "Không kết nối được Velaro. Kiểm tra Wi-Fi / mạng rồi thử lại.");
}

TEST(CheckServer, NoServerIsAConnectionFailure) {
  model::App app;
  // A loopback port with nothing listening makes the connection be refused.
  app.site.base_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  app.http_client = make_client();
  EXPECT_EQ(check_server(app).error(),
            "Không kết nối được Velaro. Kiểm tra Wi-Fi / mạng rồi thử lại.");
}

// The check's own limit ends the wait, not the client's far longer read limit.
TEST(CheckServer, SilentServerTimesOutOnTheChecksLimit) {
  HttpTestServer server;
  server.route("/desktop/", HttpTestServer::never_answer());
  model::App app;
  app.site.base_url = server.url();
  app.http_client = make_client();
  // Only /desktop/ is routed and never answers, so the 500ms argument decides when the timeout
  // message comes.
  EXPECT_EQ(check_server(app, 500ms).error(),
            "Máy chủ Velaro phản hồi quá lâu. Kiểm tra mạng rồi thử lại.");
}

TEST(BootTarget, HandsOutAStoredTargetOnce) {
  model::App app;
  app.site.base_url = "https://velaro.test";
  // With no pending target the result is the base URL plus "/desktop/"; a stored target is
  // returned once, cleared to nullopt, and the default comes back.
  EXPECT_EQ(boot_target(app), "https://velaro.test/desktop/");
  app.pending_boot_target = "https://velaro.test/login?next=%2Fdon-hang";
  EXPECT_EQ(boot_target(app), "https://velaro.test/login?next=%2Fdon-hang");
  EXPECT_EQ(app.pending_boot_target, std::nullopt);
  EXPECT_EQ(boot_target(app), "https://velaro.test/desktop/");
}

}  // namespace
}  // namespace velaro::app
