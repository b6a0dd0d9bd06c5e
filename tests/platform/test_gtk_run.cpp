// The shell's life: setup, the loop, exit, later launches.
#include <unistd.h>

#include <future>
#include <thread>

#include "app/dispatch.h"
#include "app/run_app.h"
#include "dl/program_state.h"
#include "model/download_table.h"
#include "platform/gtk/run.h"
#include "platform/gtk/single_instance.h"
#include "platform/window_state.h"
#include "support/http_test_server.h"
#include "support/read_stream.h"
#include "support/temp_folder.h"
#include "test_gtk_support.h"

namespace velaro::gtk_test {
namespace {

using nlohmann::json;
using platform::WindowEventKind;

// Setup must run once, before any window exists, and may create one; the page's 'ready' call then
// triggers exit(7) from another thread, and run() must return that code with every window
// destroyed and the tracked window's state saved.
TEST_F(GtkShellTest, SetupRunsOnceBeforeAnyWindowAndExitEndsTheLoop) {
  add_page("/index.html", "<script>window.__VLN_IPC__.invoke('ready', {});</script>");
  int setups = 0;
  // Starts at 99 so that a setup that never ran cannot pass the later check for zero windows.
  std::size_t windows_at_setup = 99;
  std::vector<WindowEventKind> events;
  auto config = base_config();
  config.window_state_file = ".window-state.json";
  config.window_state_filter = [](std::string_view label) { return label == "main"; };
  config.setup = [&](platform::Shell& s) -> std::expected<void, std::string> {
    ++setups;
    // Read before create_window, so it counts only windows that existed before setup; the test
    // expects 0.
    windows_at_setup = s.windows().size();
    auto main = page("main", "index.html");
    // A window that cannot be made turns into a setup error, which ends the process with code 1,
    // as the failing-setup test shows.
    if (auto made = s.create_window(std::move(main)); !made) return std::unexpected(made.error());
    return {};
  };
  config.on_window_event = [&](platform::Shell&, platform::Window&,
                               const platform::WindowEvent& e) { events.push_back(e.kind); };
  // Asked from a worker, as a task command would.
  std::thread exiter;
  // Replies first so the page's promise settles, then exits from a fresh thread, as a task command
  // would; the raw shell_ pointer is copied in, and make_shell below has set it before any page
  // call can arrive.
  log_.answer = [this, &exiter](platform::Invocation& inv) {
    inv.reply(json(true));
    // Joined after run() returns, since a std::thread destroyed while joinable calls
    // std::terminate.
    exiter = std::thread([shell = shell_] { shell->exit(7); });
  };
  auto shell = make_shell(std::move(config));
  // Should the page never call, the loop still ends (with another code).
  GSource* limit = g_timeout_source_new_seconds(60);
  // A 60-second guard on the default context: if 'ready' never comes, exit(99) ends the loop, so
  // the test fails on the code check instead of hanging.
  g_source_set_callback(
      limit,
      +[](gpointer s) -> gboolean {
        // The gpointer is the GtkShell passed below as &*shell, through ShellOwner::operator*.
        static_cast<GtkShell*>(s)->exit(99);
        // Removing the source after its first call makes the guard fire at most once.
        return G_SOURCE_REMOVE;
      },
      &*shell, nullptr);
  g_source_attach(limit, nullptr);

  EXPECT_EQ(shell->run(), 7);
  // Torn down once run() returns so it cannot fire later; destroy detaches it, and unref drops the
  // reference g_timeout_source_new_seconds handed out.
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
  platform::WindowStateStore saved(root_ / "config" / ".window-state.json");
  // The file is under root_/config because make_shell gives root_/config as the config folder and
  // window_state_file is relative.
  ASSERT_TRUE(saved.get("main"));
  // 400 is the inner width page() gives every window.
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
  // exit() before run(): run() then returns that code at once without calling setup.
  shell->exit(3);
  EXPECT_EQ(shell->run(), 3);
  EXPECT_FALSE(setup_ran);
}

TEST_F(GtkShellTest, FailingSetupEndsTheProcessAtOnce) {
  // This death-test style re-runs the test binary for the child instead of forking this process,
  // whose GTK setup may already have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto config = base_config();
  config.setup = [](platform::Shell&) -> std::expected<void, std::string> {
    return std::unexpected("no configuration folder");
  };
  // The child ends through exit(1) and skips TearDown, so it removes the temporary folder itself;
  // the last argument is matched as a regular expression against the child's stderr.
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
    // E.g. two arguments and working folder /tmp give "second 2 /tmp".
    order.push_back("second " + std::to_string(args.size()) + " " + cwd.string());
  };
  auto shell = make_shell(std::move(config),
                          {"/usr/bin/velaro", "tarvik://auth?code=1", "https://velaro.vn/"});
  shell->listen_app_event("deep-link://new-url", [&](platform::Shell&, const std::string& payload) {
    order.push_back("link " + payload);
  });
  // No case expects an "other" entry, so a later launch emits only the deep-link event.
  shell->listen_app_event("other", [&](platform::Shell&, const std::string& payload) {
    order.push_back("other " + payload);
  });

  // Of the launch arguments only the link of the registered scheme is kept; the https one is
  // dropped.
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
    // Cleared per case so each expectation sees only what that one call produced, in order.
    order.clear();
    shell->handle_second_instance(c.args, "/tmp");
    // Tags a failure with the last argument of its case.
    EXPECT_EQ(order, c.heard) << c.args.back();
  }
}

// Quitting while tasks wait on the network and work with the state: the HTTP
// client's shutdown ends their waits, every task finishes with the state still
// there, and only then does the state go. Run under the sanitizers too.
TEST_F(GtkShellTest, QuitWithTasksInFlightEndsThemBeforeTheStateGoes) {
  testing::HttpTestServer server;
  // Never answers, so the check's request waits until something ends it.
  server.route("/desktop/version.json", testing::HttpTestServer::never_answer());
  // Sends its head and then stalls, so a reader blocks partway through the body.
  server.route("/big", testing::HttpTestServer::head_then_stall(1 << 20, 1000));
  // Guards check_reply and stream_error, which task threads write and the test reads after run().
  std::mutex mutex;
  std::optional<platform::CommandReply> check_reply;
  std::string stream_error;
  std::atomic<bool> busy_task_started = false;
  std::atomic<bool> busy_task_done = false;
  std::atomic<bool> registry_kept_state = false;
  // Held weakly so it shows, once the shell is done, whether anything still owns the state.
  std::weak_ptr<model::App> watched;

  auto config = base_config();
  // The expected "the HTTP client was closed" error below shows this hook closes the client, which
  // is what frees both waits.
  config.on_shutdown = &app::shut_down_app;
  config.setup = [&](platform::Shell& shell) -> std::expected<void, std::string> {
    auto state = std::make_shared<model::App>();
    state->site.base_url = server.url();
    auto client = net::HttpClient::build({.user_agent = "VelaroTest/1.0"});
    if (!client) return std::unexpected(client.error());
    state->http_client = *client;
    // Taken before the state is moved into the shell, so it watches the very object the shell
    // owns.
    watched = state;
    dl::manage_app_state(shell, std::move(state));
    // The boot page's check, as the dispatcher runs it.
    platform::Invocation check{"check_server", nlohmann::json::object(), "main", "", "", {}};
    // Stores the reply under the mutex, since it may come from another thread.
    check.reply = [&](platform::CommandReply reply) {
      std::lock_guard lock(mutex);
      check_reply = std::move(reply);
    };
    // False when no handler exists for the command; setup then fails.
    if (!app::invoke_handler(shell, check)) return std::unexpected("no check_server");
    // A transfer that stalls after its head, like a long download.
    shell.runtime().spawn_blocking([&, app = dl::try_app_state(shell)] {
      // The lambda holds its own shared_ptr to the state, so the state lives until the task
      // returns even if the shell drops its copy.
      auto stream = app->http_client->open({.url = app->site.base_url + "/big"});
      std::expected<std::optional<std::string>, net::Error> piece;
      // The condition does all the work: it stops when the stream did not open, a read failed, or
      // an empty optional marks the end.
      while (stream && (piece = testing::read_next(**stream)) && *piece) {
      }
      // Uses the state after the wait is broken, so a state freed too early would show here under
      // the sanitizers.
      model::register_download(app->download_table, "https://x.test/big", "big", "/tmp/big");
      std::lock_guard lock(mutex);
      // Records the first failure: the open error, else the read error, else "ended"; the test
      // expects the read error from the closed client.
      stream_error = !stream ? stream.error().message : !piece ? piece.error().message : "ended";
    });
    // Work that is still busy with the state when the loop ends.
    shell.runtime().spawn([&, app = dl::try_app_state(shell)] {
      // Waits until the server has both requests or 30 s pass, then 200 ms more, so quitting is
      // already under way when it touches the state.
      busy_task_started = true;
      const auto limit = std::chrono::steady_clock::now() + 30s;
      while (server.requests().size() < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(200ms);
      app->next_window_number();
      // True only if the shell still handed out the state while this task ran.
      registry_kept_state = dl::try_app_state(shell) != nullptr;
      busy_task_done = true;
    });
    return {};
  };
  auto shell = make_shell(std::move(config));
  // Quit once both requests wait on the server and the busy task runs (a
  // task still queued is dropped, not waited for), or after 30 s.
  struct Quit {
    // Data for the poll callback below; the GSource owns it through its destroy notify.
    testing::HttpTestServer* server;
    GtkShell* shell;
    std::atomic<bool>* busy;
    int ticks = 0;
  };
  // release() hands ownership to GLib; the notify wraps the pointer in a temporary unique_ptr,
  // which deletes it when the source is destroyed.
  auto quit = std::make_unique<Quit>(Quit{&server, &*shell, &busy_task_started});
  // 5 ms ticks; 6000 of them make the 30 s limit checked below.
  GSource* poll = g_timeout_source_new(5);
  g_source_set_callback(
      poll,
      +[](gpointer data) -> gboolean {
        auto* q = static_cast<Quit*>(data);
        const bool waiting = q->server->requests().size() >= 2 && *q->busy;
        // Keeps polling until both requests wait and the busy task has started; after 6000 ticks
        // it exits with 99 so the check on run() fails.
        if (!waiting && ++q->ticks < 6000) return G_SOURCE_CONTINUE;
        q->shell->exit(waiting ? 0 : 99);
        return G_SOURCE_REMOVE;
      },
      quit.release(), [](gpointer data) { std::unique_ptr<Quit>(static_cast<Quit*>(data)); });
  g_source_attach(poll, nullptr);
  // The context holds its own reference after attach, so the source lives until the callback
  // removes it.
  g_source_unref(poll);

  EXPECT_EQ(shell->run(), 0);

  EXPECT_TRUE(busy_task_done);
  EXPECT_TRUE(registry_kept_state) << "the state went while a task still ran";
  std::lock_guard lock(mutex);
  // Ended by the shutdown, long before the check's own 12-second limit.
  ASSERT_TRUE(check_reply.has_value());
  // The check ended with an error reply, not a success.
  EXPECT_EQ(*check_reply, platform::CommandReply(std::unexpected(
                              "Không kết nối được Velaro. Kiểm tra Wi-Fi / mạng rồi thử lại.")));
  EXPECT_EQ(stream_error, "the HTTP client was closed");
  // After run() the shell gives out no state, and the expired weak_ptr shows no task or closure
  // kept a copy.
  EXPECT_EQ(dl::try_app_state(*shell), nullptr);
  EXPECT_TRUE(watched.expired()) << "something still holds the state";
}

// No GTK here: a later launch must not need a display.
TEST(GtkRun, LaterLaunchHandsOverAndReturnsWithoutADisplay) {
  // A runtime folder of its own: the socket is not put in the user's.
  const velaro::testing::TempFolder runtime("velaro-run");
  // A runtime folder for this process, so the instance socket is created there.
  g_setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), TRUE);
  const std::string identifier = "vn.velaro.test.run";
  bool handed_over = false;
  // The first instance; a non-null result is what later launches hand their arguments to through
  // listen().
  auto first = platform::gtk::SingleInstance::acquire(identifier, {"velaro"}, "/", handed_over);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(*first);
  std::vector<std::string> received;
  (*first)->listen(
      [&](std::vector<std::string> args, std::filesystem::path) { received = std::move(args); });

  // Without display variables, a run that started GTK would fail; the later launch must hand over
  // and return first.
  g_unsetenv("DISPLAY");
  g_unsetenv("WAYLAND_DISPLAY");
  platform::ShellConfig config;
  config.identifier = identifier;
  config.setup = [](platform::Shell&) -> std::expected<void, std::string> {
    ADD_FAILURE() << "a later launch ran the setup step";
    return {};
  };
  // It would still be running when the copy exits.
  config.warm_up = [] { ADD_FAILURE() << "a later launch started the warm-up"; };
  // Runs on another thread so this one can keep the main loop going for the first instance; config
  // is copied into the lambda, then moved into run.
  auto second = std::async(std::launch::async, [config]() mutable {
    std::string a0 = "velaro", a1 = "tarvik://auth?code=9";
    // A null-terminated argv over local strings that stay alive for the whole call.
    char* argv[] = {a0.data(), a1.data(), nullptr};
    return platform::gtk::run(std::move(config), 2, argv);
  });
  // run_until keeps the loop turning while waiting, so the first instance can take the connection.
  ASSERT_TRUE(run_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
  auto code = second.get();
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(run_until([&] { return !received.empty(); }));
  // The whole argument list arrives, program name included.
  EXPECT_EQ(received, (std::vector<std::string>{"velaro", "tarvik://auth?code=9"}));
}

}  // namespace
}  // namespace velaro::gtk_test
