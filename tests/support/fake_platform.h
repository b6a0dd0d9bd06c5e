// An in-memory window shell for tests: records what the program asks of it
// and lets a test raise the events a real web view would.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace velaro::testing {

class FakeShell;

class FakeWindow : public platform::Window {
 public:
  FakeWindow(FakeShell& shell, platform::WindowOptions options);

  std::string label() const override { return options.label; }
  std::string url() const override;
  bool is_focused() const override { return focused; }
  std::expected<void, std::string> set_title(const std::string& t) override;
  std::expected<void, std::string> set_theme(platform::Theme t) override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> navigate(const std::string& url) override;
  std::expected<void, std::string> eval(const std::string& script) override;
  std::expected<void, std::string> print() override;
  void cookie_header(const std::string& url,
                     std::function<void(std::expected<std::string, std::string>)> done) override;

  // A user's close click: the shell's window-event handler sees it, then the window goes.
  void request_close();

  platform::WindowOptions options;
  std::string title;
  platform::Theme theme;
  std::string current_url;
  bool focused = false;
  bool minimized = false;
  bool visible = true;
  std::vector<std::string> calls;  // "unminimize", "show", "focus", ...
  std::vector<std::string> scripts;
  std::vector<std::string> navigations;
  std::string cookies;
  bool fail_cosmetic = false;
  std::string navigate_error;  // non-empty: navigate fails with it

 private:
  FakeShell& shell_;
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

class FakeShell : public platform::Shell {
 public:
  explicit FakeShell(platform::ShellConfig config = {});

  std::expected<std::shared_ptr<platform::Window>, std::string> create_window(
      platform::WindowOptions options) override;
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  void exit(int code) override;
  platform::Runtime& runtime() override { return runtime_; }
  platform::KnownFolders known_folders() override { return folders; }
  std::expected<std::filesystem::path, std::string> app_config_dir() override;
  std::string app_page_url(std::string_view path) const override;
  std::string private_scheme_url(std::string_view scheme, std::string_view path) const override;
  std::expected<void, std::string> open_with_default(const std::string& target) override;
  std::expected<void, std::string> reveal_file(const std::filesystem::path& file) override;
  std::expected<void, std::string> notify(const platform::Notification& n) override;
  std::expected<void, std::string> set_badge(std::optional<std::int64_t> count) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::expected<void, std::string> register_deep_link_schemes() override;
  std::expected<std::vector<std::string>, std::string> launch_deep_links() override;
  void listen_app_event(std::string_view event,
                        std::function<void(Shell&, const std::string&)> l) override;
  void add_menu_handler(std::function<void(Shell&, const std::string&)> h) override;

  // Runs the configured setup step, as the real shell does once its loop is ready.
  std::expected<void, std::string> run_setup();
  // A page call as the backend would deliver it; gives the reply once it came.
  std::optional<platform::CommandReply> invoke(const std::string& label,
                                               const std::string& page_url,
                                               const std::string& command, nlohmann::json args);
  // A second launch handing over its arguments, as the real shell does.
  void second_launch(std::vector<std::string> args, std::filesystem::path cwd);
  void emit_app_event(std::string_view event, const std::string& payload);

  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  void window_closed(const std::string& label);

  platform::ShellConfig config;
  FakeRuntime runtime_;
  platform::KnownFolders folders;
  std::optional<std::filesystem::path> config_dir;
  std::string config_dir_error = "no configuration folder";
  std::string create_error;  // non-empty: create_window fails with it
  std::optional<int> exit_code;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;
  std::vector<platform::Notification> notifications;
  std::vector<std::optional<std::int64_t>> badges;
  std::optional<std::filesystem::path> next_picked_folder;
  std::vector<std::string> deep_links_at_launch;
  std::vector<std::pair<std::string, std::function<void(Shell&, const std::string&)>>>
      event_listeners;
  std::vector<std::function<void(Shell&, const std::string&)>> menu_handlers;
  std::vector<std::string> created_labels;

 protected:
  void put_state(std::type_index type, std::shared_ptr<void> value) override;
  std::shared_ptr<void> get_state(std::type_index type) override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace velaro::testing
