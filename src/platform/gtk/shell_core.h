// The GTK shell itself: web context, schemes, windows, page commands, services
// and the event loop. run() in gtk_shell.cpp builds one; tests build their own.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/ipc_channel.h"
#include "platform/gtk/shell_ui.h"
#include "platform/gtk/window_state.h"
#include "platform/shell.h"

namespace velaro::platform::gtk {

class WebWindow;

struct ShellPaths {
  std::filesystem::path data_dir;    // the web views' profile: cookies, storage, cache
  std::filesystem::path config_dir;  // the program's configuration folder
};

// $XDG_DATA_HOME/<identifier> and $XDG_CONFIG_HOME/<identifier>.
ShellPaths default_shell_paths(const std::string& identifier);

class GtkShell final : public Shell {
 public:
  // On the UI thread after gtk_init; the runtime must have been made on this thread.
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(
      ShellConfig config, std::unique_ptr<Runtime> runtime, ShellPaths paths,
      std::vector<std::string> launch_args);
  struct Key {
   private:
    Key() = default;
    friend class GtkShell;
  };
  GtkShell(Key, ShellConfig config, std::unique_ptr<Runtime> runtime, ShellPaths paths,
           std::vector<std::string> launch_args);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the setup step once the loop is ready, then the loop until exit(),
  // then shut_down().
  int run();
  // UI thread, once: destroys every window and saves the window state, calls
  // the config's on_shutdown, shuts the runtime down (its running tasks end,
  // the rest is dropped), then releases the state registry. The destructor
  // calls it too.
  void shut_down();
  bool exit_requested() const { return exit_requested_; }
  // A later launch handed over its arguments (UI thread).
  void handle_second_instance(std::vector<std::string> args, std::filesystem::path cwd);

  // Shell
  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowOptions options) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  void exit(int code) override;
  Runtime& runtime() override { return *runtime_; }
  KnownFolders known_folders() override;
  std::expected<std::filesystem::path, std::string> app_config_dir() override;
  std::string app_page_url(std::string_view path) const override;
  std::string private_scheme_url(std::string_view scheme, std::string_view path) const override;
  std::expected<void, std::string> open_with_default(const std::string& url_or_path) override;
  std::expected<void, std::string> reveal_file(const std::filesystem::path& file) override;
  std::expected<void, std::string> notify(const Notification& n) override;
  std::expected<void, std::string> set_badge(std::optional<std::int64_t> count) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::expected<void, std::string> register_deep_link_schemes() override;
  std::expected<std::vector<std::string>, std::string> launch_deep_links() override;
  void listen_deep_links(std::function<void(Shell&, std::vector<std::string>)> listener) override;
  void add_menu_handler(std::function<void(Shell&, const std::string& id)> handler) override;

  // ---- for the windows (UI thread) ----
  WebKitWebContext* web_context() const { return context_.get(); }
  const ShellConfig& config() const { return config_; }
  // An application page name or an absolute address, as the web view loads it.
  std::string resolve_url(std::string_view url) const;
  void emit_window_event(WebWindow& window, WindowEventKind kind);
  const std::string& ipc_key() const { return ipc_key_; }
  // A call that reached a manager's handler.
  void handle_ipc_message(WebKitUserContentManager* manager, JSCValue* value,
                          WebKitScriptMessageReply* reply);
  void forget_window(const WebWindow& window);
  // WebKitGTK follows the process-wide GTK setting; there is no per-view choice.
  void apply_theme(Theme theme);
  bool tracks_window_state(std::string_view label) const;
  std::optional<WindowState> saved_window_state(const std::string& label) const;
  void record_window_state(const std::string& label, const WindowState& state);

 protected:
  void put_state(std::type_index type, std::shared_ptr<void> value) override;
  std::shared_ptr<void> get_state(std::type_index type) override;

 private:
  std::expected<void, std::string> init_web_context();
  // `handle` finishes the request, now or later.
  void register_scheme(const std::string& scheme,
                       std::function<void(WebKitURISchemeRequest*)> handle);
  void handle_ipc_request(WebKitURISchemeRequest* request);
  void deliver_invocation(WebWindow& window, IpcCall call, std::unique_ptr<IpcPending> pending);
  bool is_deep_link(std::string_view text) const;
  void run_setup();
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

  ShellConfig config_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<UiGate> gate_;
  const ShellPaths paths_;
  const std::vector<std::string> launch_args_;
  const std::string ipc_key_;

  GRef<WebKitWebContext> context_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> exit_requested_ = false;
  std::atomic<int> exit_code_ = 0;
  std::atomic<bool> shut_down_ = false;  // create_window reads it on any thread

  // Scheme handlers reach the shell through this; cleared when it goes away.
  struct SchemeLink;
  std::vector<std::shared_ptr<SchemeLink>> scheme_links_;

  std::optional<WindowStateStore> state_store_;

  struct ThemeDefaults {
    gboolean prefer_dark = FALSE;
    std::string theme_name;
  };
  std::optional<ThemeDefaults> theme_defaults_;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;

  std::mutex listeners_mutex_;
  std::vector<std::function<void(Shell&, std::vector<std::string>)>> deep_link_listeners_;
  std::vector<std::function<void(Shell&, const std::string&)>> menu_handlers_;

  std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace velaro::platform::gtk
