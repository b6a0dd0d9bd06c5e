// Worker pools, timers and UI-thread posting on the default GLib main context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/shell.h"

namespace velaro::platform::gtk {

class GtkRuntime final : public velaro::platform::Runtime {
 public:
  // Construct on the UI thread: it is the one remembered as such.
  GtkRuntime();
  // Joins every worker; tasks, posts and timers not yet started are dropped.
  // Destroy on the UI thread, never from one of the runtime's own tasks.
  ~GtkRuntime() override;
  GtkRuntime(const GtkRuntime&) = delete;
  GtkRuntime& operator=(const GtkRuntime&) = delete;

  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  void post_to_ui(std::function<void()> task) override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool on_ui_thread() const override;

  // Stop is requested when the runtime starts shutting down, so that a worker
  // waiting on the UI thread can give up instead of blocking the join.
  std::stop_token shutdown_token() const;

 private:
  class Pool;
  struct UiState;

  std::thread::id ui_thread_;
  std::stop_source shutdown_;
  std::shared_ptr<UiState> ui_;
  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace velaro::platform::gtk
