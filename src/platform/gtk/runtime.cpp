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

// A source's data goes to the thread that dispatches it through GLib's own
// futex locks, which ThreadSanitizer does not see: name the hand-over to it.
#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void hand_over(void* data) { __tsan_release(data); }
void take_over(void* data) { __tsan_acquire(data); }
#else
void hand_over(void*) {}
void take_over(void*) {}
#endif

}  // namespace

void release_on_ui_thread(std::function<void()> doomed) {
  if (!doomed) return;
  auto holder = std::make_unique<std::function<void()>>(std::move(doomed));
  hand_over(holder.get());
  // Never run: the source only carries the holder to the thread that iterates
  // the default context, where its destroy notify frees it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, holder.release(),
      [](gpointer p) {
        take_over(p);
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(p));
      });
}

// ---- thread pools --------------------------------------------------------------

// Starts `initial` threads and grows up to `max` while every thread is busy.
class GtkRuntime::Pool {
 public:
  Pool(std::size_t initial, std::size_t max, const char* name, const char* kind)
      : max_(max), name_(name), kind_(kind) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < initial; ++i) start_thread_locked();
  }

  ~Pool() {
    begin_stop();
    join();
  }

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        queue_.push_back(std::move(task));
        if (queue_.size() > idle_ && threads_.size() < max_) start_thread_locked();
        cv_.notify_one();
        return;
      }
    }
    release_on_ui_thread(std::move(task));
  }

  // Refuses new tasks and gives back those not started; running ones go on.
  std::deque<std::function<void()>> begin_stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
    }
    cv_.notify_all();
    return dropped;
  }

  // No task is running (after begin_stop none starts any more).
  bool idle() const {
    std::lock_guard lock(mutex_);
    return busy_ == 0;
  }

  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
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
      ++busy_;
      lock.unlock();
      run_guarded(task, kind_);
      task = nullptr;  // captured state is released outside the lock
      lock.lock();
      --busy_;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;  // tasks running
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

GtkRuntime::~GtkRuntime() { shut_down(); }

void GtkRuntime::shut_down() {
  if (stopped_) return;
  stopped_ = true;
  shutdown_.request_stop();
  // Released here, on the UI thread.
  workers_->begin_stop().clear();
  blocking_->begin_stop().clear();
  // A running task may wait for work it posted to the UI thread, or for an
  // answer that only the main context delivers (an engine callback): serve
  // both while any task runs. Once none does, what is left is dropped.
  while (!workers_->idle() || !blocking_->idle()) {
    const bool ran = run_posted();
    if (!g_main_context_iteration(nullptr, FALSE) && !ran)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  workers_->join();
  blocking_->join();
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
}

bool GtkRuntime::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(ui_->mutex);
    batch.swap(ui_->posted);
  }
  for (auto& task : batch) run_guarded(task, "UI");
  return !batch.empty();
}

void GtkRuntime::spawn(std::function<void()> task) { workers_->push(std::move(task)); }

void GtkRuntime::spawn_blocking(std::function<void()> task) { blocking_->push(std::move(task)); }

void GtkRuntime::post_to_ui(std::function<void()> task) {
  {
    std::unique_lock lock(ui_->mutex);
    if (ui_->closed) {
      lock.unlock();
      release_on_ui_thread(std::move(task));
      return;
    }
    ui_->posted.push_back(std::move(task));
    if (ui_->drain_scheduled) return;
    ui_->drain_scheduled = true;
  }
  // An idle source, not g_main_context_invoke: that would run the task right
  // here when the caller happens to own or can acquire the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto holder = std::make_unique<std::shared_ptr<UiState>>(ui_);
  hand_over(holder.get());
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        take_over(data);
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
        take_over(data);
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
  hand_over(timer.get());
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        take_over(data);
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
      timer.release(),
      [](gpointer data) {
        take_over(data);
        std::unique_ptr<Timer>(static_cast<Timer*>(data));
      });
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
