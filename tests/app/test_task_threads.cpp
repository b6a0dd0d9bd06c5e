// Task commands on real worker threads, as the real runtime runs them.
#include <gtest/gtest.h>

#include "app/run_app.h"
#include "dl/program_state.h"
#include "support/fake_platform.h"
#include "support/http_test_server.h"
#include "support/temp_folder.h"
#include "support/test_context.h"

namespace {

using velaro::testing::FakeShell;
using velaro::testing::HttpTestServer;

TEST(TaskThreads, ATaskCommandAnswersFromItsWorkerOnce) {
  const velaro::testing::TempFolder tmp("velaro-task-threads");
  const auto& dir = tmp.path;
  HttpTestServer server;
  server.route("/desktop/version.json", HttpTestServer::reply(200, "{}"));
  {
    FakeShell shell({}, FakeShell::Threads::Real);
    shell.config = velaro::app::make_shell_config("UA/1", velaro::app::build_site(),
                                                  velaro::testing::test_context());
    shell.config_dir = dir;
    ASSERT_TRUE(shell.run_setup().has_value());
    velaro::dl::try_app_state(shell)->site.base_url = server.url();

    const std::string boot_page = shell.app_page_url("index.html");
    for (int i = 0; i < 3; ++i) {
      // The fake fails the test on a second answer; the answer crosses threads.
      auto reply = shell.invoke("main", boot_page, "check_server", nlohmann::json::object());
      ASSERT_TRUE(reply.has_value()) << "no answer from the worker";
      EXPECT_EQ(*reply, velaro::platform::CommandReply(nlohmann::json(true)));
    }
    EXPECT_EQ(server.requests().size(), 3u);
  }
}

}  // namespace
