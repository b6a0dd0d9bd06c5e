// The GTK shell: the hooks of the shared shell layer on GTK and WebKitGTK (web
// context, schemes, windows, page commands, services and the event loop).
// run() in run.cpp builds one; tests build their own.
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
#include <vector>

#include "platform/gtk/folder_picker.h"
#include "platform/gtk/glib_ref.h"
#include "platform/gtk/ipc_channel.h"
#include "platform/gtk/shell_ui.h"
#include "platform/page_call.h"
#include "platform/shell.h"
#include "platform/window_state.h"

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
  // the rest is dropped), then lets go of the program's state. The destructor
  // calls it too.
  void shut_down();
  // A later launch handed over its arguments (UI thread).
  void handle_second_instance(std::vector<std::string> args, std::filesystem::path cwd) {
    deliver_second_instance(std::move(args), std::move(cwd));
  }

  // ---- for the windows (UI thread) ----
  WebKitWebContext* web_context() const { return context_.get(); }
  // An application page name or an absolute address, as the web view loads it.
  std::string resolve_url(std::string_view url) const;
  using Shell::emit_window_event;
  // Announces Destroyed, then the label is free.
  using Shell::window_destroyed;
  // Origins whose documents get the page command channel.
  std::vector<std::string> ipc_origins() const;
  // Every window of this shell is a WebWindow.
  std::vector<std::shared_ptr<WebWindow>> web_windows();
  // Whether the address is of one of the program's deep-link schemes.
  bool is_deep_link_url(std::string_view url) const;
  // A call that reached a manager's handler.
  void handle_ipc_message(WebKitUserContentManager* manager, JSCValue* value,
                          WebKitScriptMessageReply* reply);
  // WebKitGTK follows the process-wide GTK setting; there is no per-view choice.
  void apply_theme(Theme theme);
  bool tracks_window_state(std::string_view label) const;
  std::optional<WindowState> saved_window_state(const std::string& label) const;
  void record_window_state(const std::string& label, const WindowState& state);

 protected:
  std::expected<std::shared_ptr<Window>, std::string> make_window_impl(
      WindowOptions options) override;
  std::expected<void, std::string> open_window_impl(const std::shared_ptr<Window>& window) override;
  void exit_impl(int code) override;
  Runtime& runtime_impl() override { return *runtime_; }
  KnownFolders known_folders_impl() override;
  std::expected<std::filesystem::path, std::string> app_config_dir_impl() override;
  std::string app_page_url_impl(std::string_view path) const override;
  std::string private_scheme_url_impl(std::string_view scheme,
                                      std::string_view path) const override;
  std::expected<void, std::string> open_with_default_impl(const std::string& url_or_path) override;
  void reveal_file_impl(const std::filesystem::path& file, ServiceDone done) override;
  void show_folder_impl(const std::filesystem::path& folder, ServiceDone done) override;
  void notify_impl(const Notification& n, ServiceDone done) override;
  std::expected<void, std::string> set_badge_impl(std::optional<std::int64_t> count) override;
  void choose_folder_impl(const FolderPickerOptions& options, FolderChosen done) override;
  SystemInfo system_info_impl() override;
  std::expected<void, std::string> register_deep_link_schemes_impl() override;
  std::vector<std::string> launch_args_impl() override { return launch_args_; }

 private:
  std::expected<void, std::string> init_web_context();
  // `handle` finishes the request, now or later.
  void register_scheme(const std::string& scheme,
                       std::function<void(WebKitURISchemeRequest*)> handle);
  void handle_ipc_request(WebKitURISchemeRequest* request);
  struct IpcRead;
  static void continue_ipc_read(std::unique_ptr<IpcRead> read);
  void finish_ipc_read(std::unique_ptr<IpcRead> read);
  // Reads a call that came by either transport and hands it on, or refuses it.
  void accept_call(WebWindow& window, std::string_view text, std::string_view secret,
                   std::unique_ptr<IpcPending> pending);
  void run_setup();
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  // Every GDK event passes here before GTK's own handling.
  static void on_gdk_event(GdkEvent* event, gpointer self);
  // A close request that a modal dialog's grab would drop; true when delivered.
  bool close_blocked(GdkEvent* event);

  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<UiGate> gate_;
  const ShellPaths paths_;
  const std::vector<std::string> launch_args_;
  // Cancels the page-call reads still running when the shell goes.
  GRef<GCancellable> ipc_reads_;

  GRef<WebKitWebContext> context_;
  GRef<GMainLoop> loop_;
  std::atomic<bool> exit_requested_ = false;
  std::atomic<int> exit_code_ = 0;

  // Scheme handlers reach the shell through this; cleared when it goes away.
  struct SchemeLink;
  std::vector<std::shared_ptr<SchemeLink>> scheme_links_;

  std::optional<WindowStateStore> state_store_;
  FolderPicker folder_picker_;   // UI thread
  bool pickers_closed_ = false;  // UI thread: the shell is shutting down

  struct ThemeDefaults {
    gboolean prefer_dark = FALSE;
    std::string theme_name;
  };
  std::optional<ThemeDefaults> theme_defaults_;
};

}  // namespace velaro::platform::gtk
