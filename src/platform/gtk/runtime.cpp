#include "platform/gtk/runtime.h"

#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

namespace velaro::platform::gtk {

namespace {

constexpr std::size_t kMaxBlockingThreads = 64;

// Tasks run on threads and from C callbacks: nothing may propagate out.
void run_guarded(const std::function<void()>& task, const char* where) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velaro: %s task failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "velaro: %s task failed with an unknown exception\n", where);
  }
}

}  // namespace

// ---- thread pools --------------------------------------------------------------

// Starts `initial` threads and grows up to `max` while every thread is busy.
class GtkRuntime::Pool {
 public:
  Pool(std::size_t initial, std::size_t max, const char* name, const char* kind)
      : max_(max), name_(name), kind_(kind) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < initial; ++i) start_thread_locked();
  }

  ~Pool() { stop(); }

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      queue_.push_back(std::move(task));
      if (queue_.size() > idle_ && threads_.size() < max_) start_thread_locked();
    }
    cv_.notify_one();
  }

  // Drops what has not started and joins the threads.
  void stop() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
      threads.swap(threads_);
    }
    cv_.notify_all();
    dropped.clear();
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else if (t.joinable()) {
        t.join();
      }
    }
  }

 private:
  void start_thread_locked() {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      // The threads already running still serve the queue.
      std::fprintf(stderr, "velaro: cannot start a %s thread: %s\n", name_, e.what());
    }
  }

  void work() {
    pthread_setname_np(pthread_self(), name_);
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task, kind_);
      task = nullptr;  // captured state is released outside the lock
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  const std::size_t max_;
  const char* name_;
  const char* kind_;
  bool stopping_ = false;
};

// ---- UI thread -------------------------------------------------------------------

// Shared with the GLib sources, which may outlive the runtime by a dispatch.
struct GtkRuntime::UiState {
  std::mutex mutex;
  std::atomic<bool> closed = false;
  std::deque<std::function<void()>> posted;
  bool drain_scheduled = false;
  std::vector<GSource*> timers;  // one reference each, held until fired or cancelled
};

GtkRuntime::GtkRuntime()
    : ui_thread_(std::this_thread::get_id()), ui_(std::make_shared<UiState>()) {
  const auto hw = static_cast<std::size_t>(std::thread::hardware_concurrency());
  const std::size_t n = std::max<std::size_t>(2, hw);
  workers_ = std::make_unique<Pool>(n, n, "velaro-work", "background");
  blocking_ = std::make_unique<Pool>(0, kMaxBlockingThreads, "velaro-block", "blocking");
}

GtkRuntime::~GtkRuntime() {
  shutdown_.request_stop();
  std::deque<std::function<void()>> posted;
  std::vector<GSource*> timers;
  {
    std::lock_guard lock(ui_->mutex);
    ui_->closed = true;
    posted.swap(ui_->posted);
    timers.swap(ui_->timers);
  }
  posted.clear();
  for (GSource* source : timers) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  workers_->stop();
  blocking_->stop();
}

void GtkRuntime::spawn(std::function<void()> task) { workers_->push(std::move(task)); }

void GtkRuntime::spawn_blocking(std::function<void()> task) { blocking_->push(std::move(task)); }

void GtkRuntime::post_to_ui(std::function<void()> task) {
  {
    std::lock_guard lock(ui_->mutex);
    if (ui_->closed) return;
    ui_->posted.push_back(std::move(task));
    if (ui_->drain_scheduled) return;
    ui_->drain_scheduled = true;
  }
  // An idle source, not g_main_context_invoke: that would run the task right
  // here when the caller happens to own or can acquire the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto holder = std::make_unique<std::shared_ptr<UiState>>(ui_);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto& ui = *static_cast<std::shared_ptr<UiState>*>(data);
        std::deque<std::function<void()>> batch;
        {
          std::lock_guard lock(ui->mutex);
          batch.swap(ui->posted);
          ui->drain_scheduled = false;
        }
        for (auto& task : batch) {
          if (ui->closed) break;
          run_guarded(task, "UI");
        }
        return G_SOURCE_REMOVE;
      },
      holder.release(),
      [](gpointer data) {
        std::unique_ptr<std::shared_ptr<UiState>>(static_cast<std::shared_ptr<UiState>*>(data));
      });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkRuntime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  struct Timer {
    std::shared_ptr<UiState> ui;
    std::function<void()> task;
    GSource* source;
  };
  const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(
      delay.count(), 0, static_cast<std::chrono::milliseconds::rep>(G_MAXUINT)));
  GSource* source = g_timeout_source_new(ms);
  auto timer = std::make_unique<Timer>(Timer{ui_, std::move(task), source});
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timer*>(data);
        {
          std::lock_guard lock(t->ui->mutex);
          if (t->ui->closed) return G_SOURCE_REMOVE;
          auto& timers = t->ui->timers;
          if (auto it = std::find(timers.begin(), timers.end(), t->source); it != timers.end()) {
            timers.erase(it);
            g_source_unref(t->source);  // the context keeps its own until we return
          }
        }
        run_guarded(t->task, "timer");
        return G_SOURCE_REMOVE;
      },
      timer.release(), [](gpointer data) { std::unique_ptr<Timer>(static_cast<Timer*>(data)); });
  std::lock_guard lock(ui_->mutex);
  if (ui_->closed) {
    g_source_unref(source);
    return;
  }
  // Attached under the lock so that the destructor sees every live timer.
  g_source_attach(source, nullptr);
  ui_->timers.push_back(source);  // takes over the creation reference
}

bool GtkRuntime::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

std::stop_token GtkRuntime::shutdown_token() const { return shutdown_.get_token(); }

}  // namespace velaro::platform::gtk
