// Worker pools, timers and UI-thread posting on the default GLib main context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/shell.h"

namespace velaro::platform::gtk {

// Frees `doomed` (a task that will not run, or a holder of GObjects) on the
// thread that iterates the default main context, the UI thread: WebKit's
// objects must not be let go on another. Nothing is run.
void release_on_ui_thread(std::function<void()> doomed);

class GtkRuntime final : public velaro::platform::Runtime {
 public:
  // Construct on the UI thread: it is the one remembered as such.
  GtkRuntime();
  // Shuts down. Destroy on the UI thread, never from one of the runtime's own tasks.
  ~GtkRuntime() override;
  GtkRuntime(const GtkRuntime&) = delete;
  GtkRuntime& operator=(const GtkRuntime&) = delete;

  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  void post_to_ui(std::function<void()> task) override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool on_ui_thread() const override;
  // Requests stop (shutdown_token), drops queued tasks, serves posts to the UI
  // thread and turns the default main context while any task still runs,
  // joins, then drops the posts and timers left. Later spawns and posts are
  // released on the UI thread unrun.
  void shut_down() override;

  // Stop is requested when the runtime starts shutting down, so that a worker
  // waiting on the UI thread can give up instead of blocking the join.
  std::stop_token shutdown_token() const;

 private:
  class Pool;
  struct UiState;

  // Runs what is posted now; false when there was nothing.
  bool run_posted();

  std::thread::id ui_thread_;
  bool stopped_ = false;  // UI thread only
  std::stop_source shutdown_;
  std::shared_ptr<UiState> ui_;
  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace velaro::platform::gtk
