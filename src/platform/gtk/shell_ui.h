// The way from any thread to the UI thread that outlives the shell's runtime:
// handles that the program keeps after the shell is gone post into nothing.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

#include "platform/gtk/runtime.h"
#include "platform/shell.h"

namespace velaro::platform::gtk {

class UiGate {
 public:
  explicit UiGate(Runtime& runtime) : runtime_(&runtime), ui_thread_(std::this_thread::get_id()) {}

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // False when the shell has shut down; the task is then released on the UI
  // thread without running.
  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (runtime_) {
        runtime_->post_to_ui(std::move(task));
        return true;
      }
    }
    release_on_ui_thread(std::move(task));
    return false;
  }

  // Lets go of what `doomed` holds on the UI thread: at once when called there.
  void release(std::function<void()> doomed) const {
    if (on_ui_thread()) return;
    release_on_ui_thread(std::move(doomed));
  }

  // Runs at once on the UI thread, else posts.
  bool run_or_post(std::function<void()> task) {
    if (on_ui_thread()) {
      if (!open()) return false;
      task();
      return true;
    }
    return post(std::move(task));
  }

  bool open() const {
    std::lock_guard lock(mutex_);
    return runtime_ != nullptr;
  }

  void close() {
    std::lock_guard lock(mutex_);
    runtime_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  Runtime* runtime_;
  const std::thread::id ui_thread_;
};

}  // namespace velaro::platform::gtk
