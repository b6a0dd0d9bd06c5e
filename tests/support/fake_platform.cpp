/*
 * Provides test doubles for the platform layer. FakeShell derives from Shell and implements its
 * _impl hooks by recording calls and returning configurable errors; FakeWindow records what is
 * done to a window; ThreadedRuntime runs tasks on real threads with a UI queue that the test
 * thread drains in pump_until. Window operations run at once on the UI thread and are posted there
 * from other threads. Service answers go through the runtime's UI queue unless held. Closing emits
 * CloseRequested, marks the window closed and reports it destroyed, and an exit requested during a
 * close waits until the outermost close ends.
 */
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/page_call.h"

namespace velaro::testing {

namespace {

// Maps a fail flag to the shape every window operation returns: an error text when set, success
// otherwise.
std::expected<void, std::string> outcome(bool fail) {
  if (fail) return std::unexpected(std::string("window operation failed"));
  return {};
}

// Turns any exception into a test failure instead of letting it escape; on a spawned thread an
// escaping exception would end the process through std::terminate.
void run_reporting(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "a task threw: " << e.what();
  } catch (...) {
    ADD_FAILURE() << "a task threw";
  }
}

}  // namespace

// ---- windows ------------------------------------------------------------------------------

FakeWindow::FakeWindow(FakeShell& shell, platform::WindowOptions opts)
    : options(std::move(opts)), shell_(shell) {
  title = options.title;
  theme = options.theme;
  current_url = options.url;
  // An application page's path, as the real shell resolves it.
  committed =
      options.url.find(':') == std::string::npos ? shell.app_page_url(options.url) : options.url;
}

// On the UI thread the operation runs now and its result is returned, or success is returned
// without running it if the window is closed. From other threads the operation is posted and the
// caller gets success at once. The task holds only a weak pointer, so a window freed or closed
// before it runs is skipped; this needs the window to be owned by a shared_ptr.
std::expected<void, std::string> FakeWindow::on_ui(
    std::function<std::expected<void, std::string>(FakeWindow&)> op) {
  auto& runtime = shell_.runtime();
  if (runtime.on_ui_thread()) return closed ? std::expected<void, std::string>() : op(*this);
  // Fire and forget, like the real windows' operations from other threads.
  runtime.post_to_ui([weak = weak_from_this(), op = std::move(op)] {
    if (auto self = weak.lock(); self && !self->closed) (void)op(*self);
  });
  return {};
}

// url_mutex_ guards both URL fields, because other threads may read them while navigate writes
// them on the UI thread.
std::string FakeWindow::url() const {
  std::lock_guard lock(url_mutex_);
  return current_url;
}

std::string FakeWindow::committed_url() const {
  std::lock_guard lock(url_mutex_);
  return committed;
}

// The title changes even when fail_cosmetic makes the call report failure; the theme behaves the
// same way.
std::expected<void, std::string> FakeWindow::set_title(const std::string& t) {
  return on_ui([t](FakeWindow& w) {
    w.calls.push_back("title");
    w.title = t;
    return outcome(w.fail_cosmetic);
  });
}
std::expected<void, std::string> FakeWindow::set_theme(platform::Theme t) {
  return on_ui([t](FakeWindow& w) {
    w.calls.push_back("theme");
    w.theme = t;
    return outcome(w.fail_cosmetic);
  });
}
// Unlike title and theme, the minimized, visible and focused flags change only when the call
// succeeds.
std::expected<void, std::string> FakeWindow::unminimize() {
  return on_ui([](FakeWindow& w) {
    w.calls.push_back("unminimize");
    if (!w.fail_cosmetic) w.minimized = false;
    return outcome(w.fail_cosmetic);
  });
}
std::expected<void, std::string> FakeWindow::show() {
  return on_ui([](FakeWindow& w) {
    w.calls.push_back("show");
    if (!w.fail_cosmetic) w.visible = true;
    return outcome(w.fail_cosmetic);
  });
}
std::expected<void, std::string> FakeWindow::set_focus() {
  return on_ui([](FakeWindow& w) {
    w.calls.push_back("focus");
    if (!w.fail_cosmetic) w.focused = true;
    return outcome(w.fail_cosmetic);
  });
}
// close goes through the shell's close path and so emits CloseRequested; destroy skips that and
// only tells the shell the window is gone.
std::expected<void, std::string> FakeWindow::close() {
  return on_ui([](FakeWindow& w) -> std::expected<void, std::string> {
    w.calls.push_back("close");
    w.shell_.close_window(w);
    return {};
  });
}
std::expected<void, std::string> FakeWindow::destroy() {
  return on_ui([](FakeWindow& w) -> std::expected<void, std::string> {
    w.calls.push_back("destroy");
    w.shell_.window_closed(w.options.label);
    return {};
  });
}
// The URL is recorded before the error check, so a failed navigation still appears in navigations
// while the current and committed URLs stay unchanged.
std::expected<void, std::string> FakeWindow::navigate(const std::string& url) {
  return on_ui([url](FakeWindow& w) -> std::expected<void, std::string> {
    w.navigations.push_back(url);
    if (!w.navigate_error.empty()) return std::unexpected(w.navigate_error);
    std::lock_guard lock(w.url_mutex_);
    w.current_url = url;
    w.committed = url;
    return {};
  });
}
// Scripts are only recorded, never run.
std::expected<void, std::string> FakeWindow::eval(const std::string& script) {
  return on_ui([script](FakeWindow& w) -> std::expected<void, std::string> {
    w.scripts.push_back(script);
    return {};
  });
}
std::expected<void, std::string> FakeWindow::print() {
  return on_ui([](FakeWindow& w) -> std::expected<void, std::string> {
    w.calls.push_back("print");
    if (!w.print_error.empty()) return std::unexpected(w.print_error);
    return {};
  });
}
// The callback runs at once on the caller's thread with the configured cookies value, whatever URL
// is asked for.
void FakeWindow::cookie_header(const std::string&,
                               std::function<void(std::expected<std::string, std::string>)> done) {
  done(cookies);
}

// A close request for a window that is already closed does nothing.
void FakeWindow::request_close() {
  if (!closed) shell_.close_window(*this);
}

// ---- runtimes -------------------------------------------------------------------------------

void FakeRuntime::fire_timers() {
  // Moving the timers out first lets a task schedule new ones without changing the list being
  // walked; those wait for the next call. Delays are ignored, so every pending timer fires.
  auto due = std::move(timers);
  timers.clear();
  for (auto& [delay, task] : due) task();
}

// The constructing thread becomes the UI thread, so the runtime must be created on the thread that
// later calls pump_until.
ThreadedRuntime::ThreadedRuntime() : ui_thread_(std::this_thread::get_id()) {}

ThreadedRuntime::~ThreadedRuntime() { stop(); }

// closed_ is set under the lock so start, post_to_ui and after refuse new work. The threads are
// then joined outside the lock, since they may post while finishing. Finally, queued tasks and
// timers are dropped without running; dropped is declared before the lock, so those tasks are
// destroyed after it is released.
void ThreadedRuntime::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(posted_);
  timers_.clear();
}

// Each task gets a thread of its own; after stop the task is discarded and no thread starts.
void ThreadedRuntime::start(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  threads_.emplace_back([task = std::move(task)] { run_reporting(task); });
}

// spawn and spawn_blocking behave the same here: both start a thread.
void ThreadedRuntime::spawn(std::function<void()> task) { start(std::move(task)); }

void ThreadedRuntime::spawn_blocking(std::function<void()> task) { start(std::move(task)); }

// The notify wakes a pump_until waiting on the condition variable so it runs the task without
// waiting out its 10 ms slice.
void ThreadedRuntime::post_to_ui(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    posted_.push_back(std::move(task));
  }
  cv_.notify_all();
}

// A timer is stored with its due time, and pump_until runs it once due; no notify is needed
// because the pump wakes at least every 10 ms.
void ThreadedRuntime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  timers_.emplace_back(std::chrono::steady_clock::now() + delay, std::move(task));
}

bool ThreadedRuntime::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

// Each round checks done, waits up to 10 ms (or until the deadline) if nothing is posted, then
// takes all posted tasks plus due timers as one batch and runs them outside the lock, so tasks may
// post more. It returns true as soon as done holds, and otherwise done()'s value at the deadline.
bool ThreadedRuntime::pump_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  EXPECT_TRUE(on_ui_thread()) << "only the UI thread pumps";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    std::vector<std::function<void()>> batch;
    {
      std::unique_lock lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      // done is checked once more at the deadline, so a condition met by the last batch still
      // counts.
      if (now >= deadline) return done();
      if (posted_.empty())
        cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)));
      // Posted tasks run in posting order, before any timers that fall due in the same round.
      batch.assign(std::make_move_iterator(posted_.begin()),
                   std::make_move_iterator(posted_.end()));
      posted_.clear();
      const auto later = std::chrono::steady_clock::now();
      for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first <= later) {
          batch.push_back(std::move(it->second));
          it = timers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& task : batch) run_reporting(task);
  }
}

// ---- shell --------------------------------------------------------------------------------

FakeShell::FakeShell(platform::ShellConfig cfg, Threads threads)
    : Shell(std::move(cfg)), config(shell_config()) {
  // A fixed temp folder gives code that reads folders.temp a non-empty value without touching the
  // environment.
  folders.temp = "/tmp";
  // Threads::Real selects ThreadedRuntime. Otherwise runtime_impl returns the inline runtime_,
  // whose timers run only through fire_timers.
  if (threads == Threads::Real) threaded_ = std::make_unique<ThreadedRuntime>();
}

FakeShell::~FakeShell() {
  // Tasks in flight still reach the shell, its runtime and its state: they
  // end first, while the runtime is still in place.
  if (threaded_) threaded_->stop();
  threaded_.reset();
  drop_state();
}

std::expected<std::shared_ptr<platform::Window>, std::string> FakeShell::make_window_impl(
    platform::WindowOptions options) {
  // A non-empty create_error makes every window creation fail with that text, and nothing is
  // recorded.
  if (!create_error.empty()) return std::unexpected(create_error);
  created_labels.push_back(options.label);
  return std::make_shared<FakeWindow>(*this, std::move(options));
}

std::expected<void, std::string> FakeShell::open_window_impl(
    const std::shared_ptr<platform::Window>&) {
  return {};
}

// Null when no window has the label or the window is not a FakeWindow.
std::shared_ptr<FakeWindow> FakeShell::fake_window(std::string_view label) {
  return std::dynamic_pointer_cast<FakeWindow>(window(label));
}

// Marks the window closed, so later on_ui operations skip it, and removes it from the shell's
// windows.
void FakeShell::window_closed(const std::string& label) {
  if (auto w = fake_window(label)) {
    w->closed = true;
    forget_window(*w);
  }
}

// keep holds the window alive while handlers run, since window_destroyed may drop the shell's
// reference. closing_ counts nested closes so that an exit requested by a CloseRequested handler
// waits; the outermost close then runs shut_down.
void FakeShell::close_window(FakeWindow& window) {
  auto keep = window.shared_from_this();
  ++closing_;
  emit_window_event(window, platform::WindowEventKind::CloseRequested);
  // The shell never refuses a close.
  if (!window.closed) {
    window.closed = true;
    window_destroyed(window);
  }
  --closing_;
  if (closing_ == 0 && exit_pending_) shut_down();
}

// Every window not already closed is marked closed and reported destroyed before the list is
// cleared, so each gets one destroy report. Every window is expected to be a FakeWindow, since the
// cast result is used without a check.
void FakeShell::shut_down() {
  exit_pending_ = false;
  begin_shut_down();
  for (auto& w : windows()) {
    auto fake = std::dynamic_pointer_cast<FakeWindow>(w);
    if (fake->closed) continue;
    fake->closed = true;
    window_destroyed(*fake);
  }
  forget_all_windows();
}

void FakeShell::exit_impl(int code) {
  // Only the first exit code is kept; later exits do not change it.
  if (!exit_code) exit_code = code;
  // The loop ends once the event being handled is done; then every window goes.
  if (closing_ > 0) {
    exit_pending_ = true;
  } else {
    shut_down();
  }
}

platform::Runtime& FakeShell::runtime_impl() {
  if (threaded_) return *threaded_;
  return runtime_;
}

// When config_dir is unset the call fails with config_dir_error.
std::expected<std::filesystem::path, std::string> FakeShell::app_config_dir_impl() {
  if (!config_dir) return std::unexpected(config_dir_error);
  return *config_dir;
}

std::string FakeShell::app_page_url_impl(std::string_view path) const {
  return "velaro://localhost/" + std::string(path);
}

std::string FakeShell::private_scheme_url_impl(std::string_view scheme,
                                               std::string_view path) const {
  return std::string(scheme) + "://localhost/" + std::string(path);
}

// record_mutex_ guards the recorded lists, because service calls may come from runtime threads.
std::expected<void, std::string> FakeShell::open_with_default_impl(const std::string& target) {
  std::lock_guard lock(record_mutex_);
  opened.push_back(target);
  return {};
}
// The answer is never given inline. It is posted to the UI queue, or kept in held_answers_ while
// hold_service_answers is set, so tests can check state before callbacks run.
void FakeShell::answer_service(platform::ServiceDone done,
                               std::expected<void, std::string> outcome) {
  auto answer = [done = std::move(done), outcome = std::move(outcome)] { done(outcome); };
  {
    std::lock_guard lock(record_mutex_);
    if (hold_service_answers) {
      held_answers_.push_back(std::move(answer));
      return;
    }
  }
  runtime_impl().post_to_ui(std::move(answer));
}
// Swaps the held answers out under the lock and runs them without it on the calling thread, so an
// answer may call services again; returns how many ran.
std::size_t FakeShell::answer_held() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(record_mutex_);
    held.swap(held_answers_);
  }
  for (auto& answer : held) answer();
  return held.size();
}
// The error check and the record happen under the lock, which is released before answering so the
// answer path can take it again. A failing call records nothing.
void FakeShell::reveal_file_impl(const std::filesystem::path& file, platform::ServiceDone done) {
  std::unique_lock lock(record_mutex_);
  std::expected<void, std::string> outcome;
  if (!file_manager_error.empty()) {
    outcome = std::unexpected(file_manager_error);
  } else {
    revealed.push_back(file);
  }
  lock.unlock();
  answer_service(std::move(done), std::move(outcome));
}
// Follows the same rule as reveal_file_impl: file_manager_error fails the call and nothing is
// recorded.
void FakeShell::show_folder_impl(const std::filesystem::path& folder, platform::ServiceDone done) {
  std::unique_lock lock(record_mutex_);
  std::expected<void, std::string> outcome;
  if (!file_manager_error.empty()) {
    outcome = std::unexpected(file_manager_error);
  } else {
    shown_folders.push_back(folder);
  }
  lock.unlock();
  answer_service(std::move(done), std::move(outcome));
}
// notify_error fails the call and the notification is not recorded.
void FakeShell::notify_impl(const platform::Notification& n, platform::ServiceDone done) {
  std::unique_lock lock(record_mutex_);
  std::expected<void, std::string> outcome;
  if (!notify_error.empty()) {
    outcome = std::unexpected(notify_error);
  } else {
    notifications.push_back(n);
  }
  lock.unlock();
  answer_service(std::move(done), std::move(outcome));
}
// Returns a copy, so the caller can read it while other threads record more.
std::vector<platform::Notification> FakeShell::notifications_shown() {
  std::lock_guard lock(record_mutex_);
  return notifications;
}
// Every call is recorded, nullopt included, and none fails.
std::expected<void, std::string> FakeShell::set_badge_impl(std::optional<std::int64_t> count) {
  std::lock_guard lock(record_mutex_);
  badges.push_back(count);
  return {};
}
// The callback runs synchronously, outside the lock, with whatever next_picked_folder held at the
// call.
void FakeShell::choose_folder_impl(const platform::FolderPickerOptions& options,
                                   platform::FolderChosen done) {
  std::optional<std::filesystem::path> picked;
  {
    std::lock_guard lock(record_mutex_);
    folder_pickers.push_back(options);
    picked = next_picked_folder;
  }
  done(std::move(picked));
}

// The arguments are "velaro" followed by deep_links_at_launch in order.
std::vector<std::string> FakeShell::launch_args_impl() {
  std::vector<std::string> args{"velaro"};
  args.insert(args.end(), deep_links_at_launch.begin(), deep_links_at_launch.end());
  return args;
}

std::expected<void, std::string> FakeShell::run_setup() { return run_setup_step(); }

// Locks because the reply may be set on a runtime thread while the test thread reads it.
std::optional<platform::CommandReply> FakeShell::PendingReply::get() {
  std::lock_guard lock(mutex);
  return reply;
}

std::shared_ptr<FakeShell::PendingReply> FakeShell::invoke_later(const std::string& label,
                                                                 const std::string& page_url,
                                                                 const std::string& command,
                                                                 nlohmann::json args) {
  // result is shared with the reply callback, so it outlives this call however late the command
  // replies. The first reply is kept, and a second one is reported as a failure and ignored.
  auto result = std::make_shared<PendingReply>();
  // The origin is what the calling document's isolated script would send.
  platform::Invocation call{command,
                            std::move(args),
                            label,
                            page_url,
                            platform::page_origin(page_url),
                            [result, command](platform::CommandReply r) {
                              std::lock_guard lock(result->mutex);
                              if (result->reply) {
                                ADD_FAILURE() << "command " << command << " replied twice";
                                return;
                              }
                              result->reply = std::move(r);
                            }};
  deliver_invocation(std::move(call));
  return result;
}

std::optional<platform::CommandReply> FakeShell::invoke(const std::string& label,
                                                        const std::string& page_url,
                                                        const std::string& command,
                                                        nlohmann::json args) {
  auto result = invoke_later(label, page_url, command, std::move(args));
  // With real threads, the UI queue is pumped until a reply arrives or pump_until's default
  // timeout passes. With the inline runtime, only a reply given during deliver_invocation is seen.
  if (threaded_) threaded_->pump_until([&] { return result->get().has_value(); });
  return result->get();
}

// Hands the arguments and cwd to the shell as a later launch of the program would.
void FakeShell::second_launch(std::vector<std::string> args, std::filesystem::path cwd) {
  deliver_second_instance(std::move(args), std::move(cwd));
}

}  // namespace velaro::testing
