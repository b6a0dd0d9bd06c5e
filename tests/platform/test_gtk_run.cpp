// The shell's life: setup, the loop, exit, later launches.
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/window_state.h"
#include "test_gtk_support.h"

namespace velaro::gtk_test {
namespace {

using nlohmann::json;
using platform::WindowEventKind;

TEST_F(GtkShellTest, SetupRunsOnceBeforeAnyWindowAndExitEndsTheLoop) {
  add_page("/index.html", "<script>window.__VLN_IPC__.invoke('ready', {});</script>");
  int setups = 0;
  std::size_t windows_at_setup = 99;
  std::vector<WindowEventKind> events;
  auto config = base_config();
  config.window_state_file = ".window-state.json";
  config.window_state_filter = [](std::string_view label) { return label == "main"; };
  config.setup = [&](platform::Shell& s) -> std::expected<void, std::string> {
    ++setups;
    windows_at_setup = s.windows().size();
    auto main = page("main", "index.html");
    if (auto made = s.create_window(std::move(main)); !made) return std::unexpected(made.error());
    return {};
  };
  config.on_window_event = [&](platform::Shell&, platform::Window&,
                               const platform::WindowEvent& e) { events.push_back(e.kind); };
  // Asked from a worker, as a task command would.
  std::thread exiter;
  log_.answer = [this, &exiter](platform::Invocation& inv) {
    inv.reply(json(true));
    exiter = std::thread([shell = shell_] { shell->exit(7); });
  };
  auto shell = make_shell(std::move(config));
  // Should the page never call, the loop still ends (with another code).
  GSource* limit = g_timeout_source_new_seconds(60);
  g_source_set_callback(
      limit,
      +[](gpointer s) -> gboolean {
        static_cast<GtkShell*>(s)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &*shell, nullptr);
  g_source_attach(limit, nullptr);

  EXPECT_EQ(shell->run(), 7);
  g_source_destroy(limit);
  g_source_unref(limit);
  if (exiter.joinable()) exiter.join();
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(windows_at_setup, 0u);
  EXPECT_TRUE(log_.has("ready"));
  EXPECT_TRUE(shell->windows().empty());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), WindowEventKind::Destroyed);
  // The state of "main" is written on the way out.
  platform::gtk::WindowStateStore saved(root_ / "config" / ".window-state.json");
  ASSERT_TRUE(saved.get("main"));
  EXPECT_EQ(saved.get("main")->width, 400);
}

TEST_F(GtkShellTest, ExitBeforeTheLoopSkipsItAndTheSetup) {
  bool setup_ran = false;
  auto config = base_config();
  config.setup = [&](platform::Shell&) -> std::expected<void, std::string> {
    setup_ran = true;
    return {};
  };
  auto shell = make_shell(std::move(config));
  shell->exit(3);
  EXPECT_EQ(shell->run(), 3);
  EXPECT_FALSE(setup_ran);
}

TEST_F(GtkShellTest, FailingSetupEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto config = base_config();
  config.setup = [](platform::Shell&) -> std::expected<void, std::string> {
    return std::unexpected("no configuration folder");
  };
  EXPECT_EXIT(
      {
        auto shell = make_shell(std::move(config));
        // The child ends without its TearDown.
        std::filesystem::remove_all(root_);
        shell->run();
      },
      ::testing::ExitedWithCode(1), "velaro: setup failed: no configuration folder");
}

TEST_F(GtkShellTest, LaterLaunchesHandTheirLinkToListenersBeforeTheCallback) {
  std::vector<std::string> order;
  auto config = base_config();
  config.deep_link_schemes = {"tarvik"};
  config.on_second_instance = [&](platform::Shell&, std::vector<std::string> args,
                                  std::filesystem::path cwd) {
    order.push_back("second " + std::to_string(args.size()) + " " + cwd.string());
  };
  auto shell = make_shell(std::move(config),
                          {"/usr/bin/velaro", "tarvik://auth?code=1", "https://velaro.vn/"});
  shell->listen_app_event("deep-link://new-url", [&](platform::Shell&, const std::string& payload) {
    order.push_back("link " + payload);
  });
  shell->listen_app_event("other", [&](platform::Shell&, const std::string& payload) {
    order.push_back("other " + payload);
  });

  auto at_launch = shell->launch_deep_links();
  ASSERT_TRUE(at_launch.has_value());
  EXPECT_EQ(*at_launch, std::vector<std::string>{"tarvik://auth?code=1"});

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> heard;
  } cases[] = {
      {{"velaro", "tarvik://auth?code=2"}, {R"(link ["tarvik://auth?code=2"])", "second 2 /tmp"}},
      {{"velaro", "TARVIK:auth"}, {R"(link ["TARVIK:auth"])", "second 2 /tmp"}},
      {{"velaro", "tarvik://a\"b"}, {R"(link ["tarvik://a\"b"])", "second 2 /tmp"}},
      {{"velaro"}, {"second 1 /tmp"}},
      {{"velaro", "tarvik://auth?code=3", "more"}, {"second 3 /tmp"}},
      {{"velaro", "https://velaro.vn/"}, {"second 2 /tmp"}},
  };
  for (const auto& c : cases) {
    order.clear();
    shell->handle_second_instance(c.args, "/tmp");
    EXPECT_EQ(order, c.heard) << c.args.back();
  }
}

// No GTK here: a later launch must not need a display.
TEST(GtkRun, LaterLaunchHandsOverAndReturnsWithoutADisplay) {
  const std::string identifier = "vn.velaro.test.run." + std::to_string(::getpid());
  bool handed_over = false;
  auto first = platform::gtk::SingleInstance::acquire(identifier, {"velaro"}, "/", handed_over);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(*first);
  std::vector<std::string> received;
  (*first)->listen(
      [&](std::vector<std::string> args, std::filesystem::path) { received = std::move(args); });

  g_unsetenv("DISPLAY");
  g_unsetenv("WAYLAND_DISPLAY");
  platform::ShellConfig config;
  config.identifier = identifier;
  config.setup = [](platform::Shell&) -> std::expected<void, std::string> {
    ADD_FAILURE() << "a later launch ran the setup step";
    return {};
  };
  auto second = std::async(std::launch::async, [config]() mutable {
    std::string a0 = "velaro", a1 = "tarvik://auth?code=9";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    return platform::gtk::run(std::move(config), 2, argv);
  });
  ASSERT_TRUE(run_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
  auto code = second.get();
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(run_until([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<std::string>{"velaro", "tarvik://auth?code=9"}));
}

}  // namespace
}  // namespace velaro::gtk_test
