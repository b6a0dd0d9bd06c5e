// An in-memory window shell for tests: records what the program asks of it
// and lets a test raise the events a real web view would. It implements only
// the backend's hooks; the checks, the window list and the events come from
// the shared shell layer, as for the real backend.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace velaro::testing {

class FakeShell;

class FakeWindow : public platform::Window, public std::enable_shared_from_this<FakeWindow> {
 public:
  FakeWindow(FakeShell& shell, platform::WindowOptions options);

  // Operations called off the UI thread run on it, as the real windows do;
  // on a closed window they do nothing.
  std::string label() const override { return options.label; }
  std::string url() const override;
  std::string committed_url() const override;
  bool is_focused() const override { return focused; }
  std::expected<void, std::string> set_title(const std::string& t) override;
  std::expected<void, std::string> set_theme(platform::Theme t) override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> set_focus() override;
  // Announces the close request, then the window goes (Destroyed).
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> destroy() override;
  std::expected<void, std::string> navigate(const std::string& url) override;
  std::expected<void, std::string> eval(const std::string& script) override;
  std::expected<void, std::string> print() override;
  void cookie_header(const std::string& url,
                     std::function<void(std::expected<std::string, std::string>)> done) override;

  // A user's close click: as close(), without a call of the program.
  void request_close();

  platform::WindowOptions options;
  std::string title;
  platform::Theme theme;
  std::string current_url;
  // The fake commits each navigation at once; a test sets current_url alone
  // for a load under way.
  std::string committed;
  bool focused = false;
  bool minimized = false;
  bool visible = true;
  bool closed = false;
  std::vector<std::string> calls;  // "unminimize", "show", "focus", ...
  std::vector<std::string> scripts;
  std::vector<std::string> navigations;
  std::string cookies;
  bool fail_cosmetic = false;
  std::string print_error;     // non-empty: print() fails with it
  std::string navigate_error;  // non-empty: navigate fails with it

 private:
  std::expected<void, std::string> on_ui(
      std::function<std::expected<void, std::string>(FakeWindow&)> op);

  FakeShell& shell_;
  mutable std::mutex url_mutex_;
};

// Runs everything inline on the calling thread, which counts as the UI thread;
// timers wait until the test fires them.
class FakeRuntime : public platform::Runtime {
 public:
  void spawn(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> task) override { task(); }
  void post_to_ui(std::function<void()> task) override { task(); }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers.push_back({delay, std::move(task)});
  }
  bool on_ui_thread() const override { return true; }
  void fire_timers();

  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
};

// Runs tasks on threads of their own, as the real runtime does, so that work
// crossing threads shows its faults. The thread that made it is the UI thread:
// posted work and due timers run there while the test pumps.
class ThreadedRuntime : public platform::Runtime {
 public:
  ThreadedRuntime();
  // Joins every task; posted work not run by then is dropped.
  ~ThreadedRuntime() override;
  void stop();
  ThreadedRuntime(const ThreadedRuntime&) = delete;
  ThreadedRuntime& operator=(const ThreadedRuntime&) = delete;

  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  void post_to_ui(std::function<void()> task) override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool on_ui_thread() const override;

  // On the UI thread: runs posted work and due timers until `done` holds;
  // false when `timeout` passed first.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void start(std::function<void()> task);

  const std::thread::id ui_thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::deque<std::function<void()>> posted_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers_;
  std::vector<std::thread> threads_;
};

class FakeShell : public platform::Shell {
 public:
  enum class Threads { Inline, Real };
  explicit FakeShell(platform::ShellConfig config = {}, Threads threads = Threads::Inline);
  ~FakeShell() override;

  // Runs the configured setup step, as the real shell does once its loop is ready.
  std::expected<void, std::string> run_setup();
  // A page call as the backend would deliver it; gives the reply once it came
  // (with real threads, after pumping the UI thread for it).
  std::optional<platform::CommandReply> invoke(const std::string& label,
                                               const std::string& page_url,
                                               const std::string& command, nlohmann::json args);
  // The same without waiting: the reply lands in the result whenever it comes.
  struct PendingReply {
    std::optional<platform::CommandReply> get();

    std::mutex mutex;
    std::optional<platform::CommandReply> reply;
  };
  std::shared_ptr<PendingReply> invoke_later(const std::string& label, const std::string& page_url,
                                             const std::string& command, nlohmann::json args);
  // A second launch handing over its arguments.
  void second_launch(std::vector<std::string> args, std::filesystem::path cwd);

  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  // The window vanishes without any event.
  void window_closed(const std::string& label);
  // Null with the inline runtime.
  ThreadedRuntime* threaded_runtime() { return threaded_.get(); }
  // A copy of `notifications` taken under the lock the services write under,
  // for tests whose tasks notify from other threads.
  std::vector<platform::Notification> notifications_shown();

  platform::ShellConfig& config;
  FakeRuntime runtime_;
  platform::KnownFolders folders;
  std::optional<std::filesystem::path> config_dir;
  std::string config_dir_error = "no configuration folder";
  std::string create_error;  // non-empty: create_window fails with it
  std::optional<int> exit_code;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::filesystem::path> shown_folders;
  // Non-empty: the notification service, or the file manager (reveal and show), fails with it.
  std::string notify_error;
  std::string file_manager_error;
  // Set: the services' answers wait until answer_held() (a service that is slow).
  bool hold_service_answers = false;
  // Gives every held answer, oldest first, on the calling (UI) thread; how many.
  std::size_t answer_held();
  std::vector<platform::FolderPickerOptions> folder_pickers;
  platform::SystemInfo system{"linux", "x86_64", "Test OS 1", "2.50.6", "fake"};
  std::vector<platform::Notification> notifications;
  std::vector<std::optional<std::int64_t>> badges;
  std::optional<std::filesystem::path> next_picked_folder;
  std::vector<std::string> deep_links_at_launch;
  using Shell::app_events;
  using Shell::menu_handlers;
  std::vector<std::string> created_labels;

 protected:
  std::expected<std::shared_ptr<platform::Window>, std::string> make_window_impl(
      platform::WindowOptions options) override;
  std::expected<void, std::string> open_window_impl(
      const std::shared_ptr<platform::Window>& window) override;
  void exit_impl(int code) override;
  platform::Runtime& runtime_impl() override;
  platform::KnownFolders known_folders_impl() override { return folders; }
  std::expected<std::filesystem::path, std::string> app_config_dir_impl() override;
  std::string app_page_url_impl(std::string_view path) const override;
  std::string private_scheme_url_impl(std::string_view scheme,
                                      std::string_view path) const override;
  std::expected<void, std::string> open_with_default_impl(const std::string& target) override;
  void reveal_file_impl(const std::filesystem::path& file, platform::ServiceDone done) override;
  void show_folder_impl(const std::filesystem::path& folder, platform::ServiceDone done) override;
  void notify_impl(const platform::Notification& n, platform::ServiceDone done) override;
  std::expected<void, std::string> set_badge_impl(std::optional<std::int64_t> count) override;
  void choose_folder_impl(const platform::FolderPickerOptions& options,
                          platform::FolderChosen done) override;
  platform::SystemInfo system_info_impl() override { return system; }
  std::expected<void, std::string> register_deep_link_schemes_impl() override { return {}; }
  std::vector<std::string> launch_args_impl() override;

 private:
  friend class FakeWindow;
  // The close request, then the window goes; an exit asked for meanwhile
  // closes the rest afterwards, as the real loop ends after its dispatch.
  void close_window(FakeWindow& window);
  void shut_down();

  // On the UI thread, now or once answer_held() is called.
  void answer_service(platform::ServiceDone done, std::expected<void, std::string> outcome);

  std::unique_ptr<ThreadedRuntime> threaded_;
  std::vector<std::function<void()>> held_answers_;  // under record_mutex_
  std::mutex record_mutex_;                          // the records services write from any thread
  int closing_ = 0;
  bool exit_pending_ = false;
};

}  // namespace velaro::testing
