#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "main_loop.h"
#include "platform/gtk/runtime.h"

using velaro::platform::gtk::GtkRuntime;
using namespace std::chrono_literals;

using velaro::gtk_test::run_until;

namespace {

// Returns once the runtime's shutdown has begun (or after 10 s).
void wait_for_shutdown(const GtkRuntime& rt) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, rt.shutdown_token(), 10s, [] { return false; });
}

}  // namespace

TEST(SvcRuntime, TasksRunOffTheUiThreadAndThrowingOnesDoNotKillThePool) {
  GtkRuntime rt;
  EXPECT_TRUE(rt.on_ui_thread());
  const auto ui = std::this_thread::get_id();

  rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn_blocking([] { throw 42; });
  std::vector<std::future<std::pair<bool, std::thread::id>>> results;
  for (int i = 0; i < 8; ++i) {
    auto p = std::make_shared<std::promise<std::pair<bool, std::thread::id>>>();
    results.push_back(p->get_future());
    auto record = [&rt, p] { p->set_value({rt.on_ui_thread(), std::this_thread::get_id()}); };
    if (i % 2)
      rt.spawn(record);
    else
      rt.spawn_blocking(record);
  }
  for (auto& f : results) {
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto [on_ui, id] = f.get();
    EXPECT_FALSE(on_ui);
    EXPECT_NE(id, ui);
  }
}

TEST(SvcRuntime, PostsReachTheUiThreadInOrderAndNeverRunInline) {
  GtkRuntime rt;
  const auto ui = std::this_thread::get_id();
  std::mutex m;
  std::vector<int> order;
  std::atomic<bool> all_on_ui = true;
  auto note = [&](int n) {
    return [&, n] {
      if (std::this_thread::get_id() != ui || !rt.on_ui_thread()) all_on_ui = false;
      std::lock_guard lock(m);
      order.push_back(n);
    };
  };

  rt.post_to_ui(note(0));
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(order.empty());  // posted from the UI thread: still deferred
  }
  rt.spawn([&] {
    rt.post_to_ui(note(1));
    rt.post_to_ui([] { throw std::runtime_error("UI task failure"); });
    rt.post_to_ui(note(2));
    rt.post_to_ui(note(3));
  });
  ASSERT_TRUE(run_until([&] {
    std::lock_guard lock(m);
    return order.size() == 4;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(all_on_ui);
}

TEST(SvcRuntime, TimersFireOnTheUiThread) {
  GtkRuntime rt;
  std::atomic<int> fired = 0;
  std::atomic<bool> all_on_ui = true;
  auto tick = [&] {
    if (!rt.on_ui_thread()) all_on_ui = false;
    ++fired;
  };
  rt.after(0ms, tick);
  rt.after(30ms, tick);
  rt.spawn([&] { rt.after(10ms, tick); });
  ASSERT_TRUE(run_until([&] { return fired == 3; }));
  EXPECT_TRUE(all_on_ui);
}

TEST(SvcRuntime, BlockingPoolGrowsWhileEveryThreadWaits) {
  GtkRuntime rt;
  // More waiting tasks than the fixed pool could ever hold at once.
  const int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) * 2 + 4;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> met = 0;
  for (int i = 0; i < n; ++i) {
    rt.spawn_blocking([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, 10s, [&] { return started == n; })) ++met;
    });
  }
  ASSERT_TRUE(run_until([&] { return met == n; }, 15s));
}

TEST(SvcRuntime, ShutdownDropsWorkNotYetStarted) {
  auto rt = std::make_unique<GtkRuntime>();
  std::atomic<bool> ran = false;
  std::atomic<bool> stop_seen = false;
  std::stop_callback on_stop(rt->shutdown_token(), [&] { stop_seen = true; });
  rt->post_to_ui([&] { ran = true; });
  rt->after(0ms, [&] { ran = true; });
  rt->after(20ms, [&] { ran = true; });
  rt.reset();
  EXPECT_TRUE(stop_seen);
  const auto until = std::chrono::steady_clock::now() + 100ms;
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
}

// A task still running at shutdown may wait for the UI thread: it is served
// and joined. What comes later never runs, and is let go on the UI thread.
TEST(SvcRuntime, ShutdownLetsRunningTasksFinishAndReleasesLaterWorkOnTheUiThread) {
  auto rt = std::make_unique<GtkRuntime>();
  const auto ui = std::this_thread::get_id();
  std::promise<void> started;
  std::atomic<bool> finished = false;
  rt->spawn_blocking([&] {
    started.set_value();
    wait_for_shutdown(*rt);  // still running when the shutdown starts
    auto answered = std::make_shared<std::promise<void>>();
    rt->post_to_ui([answered] { answered->set_value(); });
    answered->get_future().wait();
    finished = true;
  });
  started.get_future().wait();
  rt->shut_down();
  EXPECT_TRUE(finished);

  std::atomic<std::thread::id> released_on;
  std::atomic<bool> ran = false;
  auto probe =
      std::shared_ptr<void>(nullptr, [&](void*) { released_on = std::this_thread::get_id(); });
  std::thread other([&, probe = std::move(probe)]() mutable {
    rt->spawn([probe, &ran] { ran = true; });
    rt->post_to_ui([probe = std::move(probe), &ran] { ran = true; });
  });
  other.join();
  ASSERT_TRUE(run_until([&] { return released_on.load() != std::thread::id(); }, 10s));
  EXPECT_EQ(released_on.load(), ui);
  EXPECT_FALSE(ran);
}

// An engine answers on the main context itself, not through post_to_ui (a
// cookie query, for one): a task waiting for such an answer at shutdown
// gets it, and the shutdown ends.
TEST(SvcRuntime, ShutdownTurnsTheMainContextForATaskWaitingOnIt) {
  auto rt = std::make_unique<GtkRuntime>();
  std::promise<void> started;
  std::atomic<bool> answered = false;
  // Made and read on this thread: the task hands only its address through
  // GLib, whose locks ThreadSanitizer does not see.
  auto* holder = new std::shared_ptr<std::promise<void>>(std::make_shared<std::promise<void>>());
  rt->spawn([&, got = (*holder)->get_future().share()] {
    started.set_value();
    wait_for_shutdown(*rt);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<std::promise<void>>*>(data))->set_value();
          return G_SOURCE_REMOVE;
        },
        holder,
        [](gpointer data) { delete static_cast<std::shared_ptr<std::promise<void>>*>(data); });
    // Bounded, so that a drain that never turns the context fails here instead of hanging.
    answered = got.wait_for(5s) == std::future_status::ready;
  });
  started.get_future().wait();
  rt->shut_down();
  EXPECT_TRUE(answered);
}
