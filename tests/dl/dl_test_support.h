// A fake shell whose runtime runs on real threads, as the transfers need, and
// an application state for download tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/app_state.h"
#include "model/download_table.h"
#include "support/fake_platform.h"

namespace velaro::testing {

// A fixed pool for tasks and one for blocking calls; the calling test thread
// counts as the UI thread.
class ThreadRuntime final : public platform::Runtime {
 public:
  explicit ThreadRuntime(std::size_t threads = 4) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ThreadRuntime() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void spawn(std::function<void()> task) override { push(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { push(std::move(task)); }
  void post_to_ui(std::function<void()> task) override { push(std::move(task)); }
  void after(std::chrono::milliseconds, std::function<void()> task) override {
    push(std::move(task));
  }
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_; }

 private:
  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::thread::id ui_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class ThreadedShell final : public FakeShell {
 public:
  std::vector<platform::Notification> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 protected:
  platform::Runtime& runtime_impl() override { return threaded_; }
  std::expected<void, std::string> notify_impl(const platform::Notification& n) override {
    std::lock_guard lock(mu_);
    shown_.push_back(n);
    return {};
  }

 private:
  ThreadRuntime threaded_;
  std::mutex mu_;
  std::vector<platform::Notification> shown_;
};

// Polls until the entry has left "run" or the time is up.
inline std::optional<model::DlEntry> wait_final(
    const model::App& app, const std::string& id,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto entry = model::find_download(app.download_table, id);
    if (entry && entry->state != "run") return entry;
    if (std::chrono::steady_clock::now() > end) return entry;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A fresh folder under the system's temporary one, removed at the end.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velaro-dl-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace velaro::testing
