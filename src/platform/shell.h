// The window shell: everything the program needs from the desktop it runs on.
// Plain records, the interfaces of windows and the runtime, and the shell layer
// that every backend (GTK today) and the tests' fake platform build on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_parts.h"

namespace velaro::platform {

enum class Theme { System, Light, Dark };

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

class Window;
class Shell;

// The web view that asked for a new window; a pop-up built with it shares its
// session (cookies, storage). Opaque to the program.
class Opener {
 public:
  virtual ~Opener();
};

// ---- events the hooks receive -------------------------------------------

// Who asked for a navigation, a new window or a download, as far as the
// engine tells.
struct RequestSource {
  // Empty where the engine does not say which frame asked.
  std::optional<bool> main_frame{};
  // Origins ("https://host", "null" when opaque) the asking sub-frame may
  // have: its own where the engine names the frame, else those of every
  // sub-frame the page has held. Empty when only the main frame can have asked.
  std::vector<std::string> frame_origins{};
  // Origins the main frame's document may have: its address's, or, for a
  // document that takes its origin from whoever made it (about:blank, a
  // pop-up's first document), every origin that may have made it. Empty
  // before the window's first document.
  std::vector<std::string> document_origins{};
  // Origins of the documents and frames of the windows that can navigate
  // this one (its opener, its pop-ups). Whatever frame asked, they may have.
  std::vector<std::string> related_origins{};
  bool user_gesture = false;
  // The user's input that the gesture comes from, unique in the process; 0
  // when the engine cannot tell, which counts as no gesture where one is needed.
  std::uint64_t gesture = 0;
};

struct NavigationRequest {
  std::string url;
  RequestSource source;
};

enum class Decision { Allow, Deny };

// What the page asked for. An engine that tells the requested geometry only
// once the new view exists (WebKitGTK) leaves size and position empty and
// applies them itself to the window built with the opener.
struct NewWindowFeatures {
  std::optional<Size> size;
  std::optional<Point> position;
  std::shared_ptr<Opener> opener;
};

struct NewWindowRequest {
  std::string url;
  NewWindowFeatures features;
  RequestSource source;
};

// What the new-window hook answers: refuse, let the shell decide, or the
// window (built with the request's opener) that hosts the new page.
struct NewWindowResponse {
  enum class Kind { Deny, Default, Window } kind = Kind::Deny;
  std::shared_ptr<Window> window;
};

struct DownloadRequested {
  std::string url;
  std::string suggested_name;
  // Bytes the engine adds to the file's name while it writes (a temporary name beside it).
  std::size_t name_suffix_bytes = 0;
  // The navigation that led to the download.
  RequestSource source;
};

// Answer to a download the page started: where to save it, or cancel. The
// backend keeps the id with the engine's download and hands it back at the
// end, so the end reaches the record this download made and no other.
struct DownloadDestination {
  std::optional<std::filesystem::path> path;
  std::string id;
};

struct DownloadFinished {
  std::string url;
  std::filesystem::path path;
  bool success = false;
  std::string id;  // the one its DownloadDestination gave
};

struct WindowHooks {
  std::function<Decision(Window&, const NavigationRequest&)> on_navigation;
  std::function<NewWindowResponse(Window&, const NewWindowRequest&)> on_new_window;
  std::function<DownloadDestination(Window&, const DownloadRequested&)> on_download_requested;
  std::function<void(Window&, const DownloadFinished&)> on_download_finished;
  std::function<void(Window&, const std::string& title)> on_title_changed;
};

// ---- windows ----------------------------------------------------------------

struct WindowOptions {
  std::string label;
  // An application page ("index.html") or an absolute address.
  std::string url;
  std::string title;
  std::string user_agent;
  Theme theme = Theme::System;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  bool center = false;
  std::optional<Point> position;
  // Runs at the creation of every document; main frame only when asked.
  std::string init_script;
  bool init_script_main_frame_only = true;
  bool drag_drop_handler = true;
  bool zoom_shortcuts = false;
  // Set for a pop-up: the new web view joins the opener's session and the
  // opener's engine loads the requested address into it. Build such a window
  // within the new-window hook. WebKitGTK runs the opener's init script in it.
  std::shared_ptr<Opener> opener;
  WindowHooks hooks;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // The address of the page the window shows now; while a navigation is under
  // way, that may be the address being loaded.
  virtual std::string url() const = 0;
  // The address of the document the main frame has committed; "" before the first.
  virtual std::string committed_url() const = 0;
  virtual bool is_focused() const = 0;

  virtual std::expected<void, std::string> set_title(const std::string& title) = 0;
  virtual std::expected<void, std::string> set_theme(Theme theme) = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> close() = 0;
  // At once, without a close request.
  virtual std::expected<void, std::string> destroy() = 0;
  virtual std::expected<void, std::string> navigate(const std::string& url) = 0;
  // Fire and forget.
  virtual std::expected<void, std::string> eval(const std::string& script) = 0;
  // Opens the print dialog for the page shown.
  virtual std::expected<void, std::string> print() = 0;

  // "name=value; ..." of the cookies the web view would send to url.
  virtual void cookie_header(const std::string& url,
                             std::function<void(std::expected<std::string, std::string>)> done) = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Resized, Moved };

struct WindowEvent {
  WindowEventKind kind;
};

// ---- page commands --------------------------------------------------------------

// The value keeps its objects' keys in the order they were written: a reply
// whose key order matters builds an ordered_json; one built as a plain json
// has its keys in ascending order.
using CommandReply = std::expected<nlohmann::ordered_json, std::string>;

// One call of window.__VLN_IPC__.invoke from a page. The label and the page
// address come from the backend, never from the page.
struct Invocation {
  std::string command;
  nlohmann::json args;
  std::string window_label;
  // The address the view shows (for information; the gate does not read it).
  std::string page_url;
  // The calling document's location.origin, as its isolated script sent it;
  // the backend has refused calls whose origin is not its committed
  // document's. This is what the gate judges.
  std::string page_origin;
  // Exactly once, from any thread.
  std::function<void(CommandReply)> reply;
};

// ---- custom schemes ---------------------------------------------------------------

struct SchemeRequest {
  std::string url;
  std::string path;
  std::string method;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// ---- services -----------------------------------------------------------------

struct Notification {
  std::string title;
  std::string body;
};

// A desktop service's answer to one request: given once, on the UI thread.
using ServiceDone = std::function<void(std::expected<void, std::string>)>;

// What the program reports about the system it runs on.
struct SystemInfo {
  std::string os;       // "linux", "win", ...
  std::string arch;     // the machine word as the kernel names it ("x86_64", "aarch64")
  std::string os_name;  // the system's own name for itself
  std::string webview;  // the web engine's runtime version; "" when it cannot be read
  std::string engine;   // a short word naming the backend
};

struct FolderPickerOptions {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  // The window the dialog belongs to; none (or no such window) gives a free dialog.
  std::optional<std::string> parent_label;
};

// The folder chosen, nothing when cancelled, or why there was no dialog.
using FolderChoice = std::expected<std::optional<std::filesystem::path>, std::string>;
using FolderChosen = std::function<void(FolderChoice)>;

// The error of work that the runtime dropped unrun (it was shutting down).
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

// Runs work off the UI thread and brings results back to it.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Task commands and detached tasks.
  virtual void spawn(std::function<void()> task) = 0;
  // Calls that block: file moves, folder creation, dialogs' waits.
  virtual void spawn_blocking(std::function<void()> task) = 0;
  virtual void post_to_ui(std::function<void()> task) = 0;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual bool on_ui_thread() const = 0;
  // UI thread, once the program has ended what its tasks wait on: lets every
  // running task finish (serving its posts to the UI thread meanwhile), drops
  // the tasks, posts and timers not yet started, and drops any given later.
  virtual void shut_down() {}
};

struct KnownFolders {
  // Each may be missing on a given machine.
  std::optional<std::filesystem::path> config_home;  // per-user configuration root
  std::optional<std::filesystem::path> data_home;    // per-user data root
  std::optional<std::filesystem::path> downloads;
  std::optional<std::filesystem::path> home;
  std::filesystem::path temp;
};

// What a backend is built from.
struct ShellConfig {
  std::string product_name;
  std::string identifier;
  std::vector<std::string> deep_link_schemes;
  // Application pages: path ("/index.html") to brotli-compressed bytes.
  const std::map<std::string, std::string_view>* assets = nullptr;
  // Encoded images (PNG) of the default window icon, one per size; the
  // backend offers them all and the desktop takes the size it needs.
  std::vector<std::span<const std::uint8_t>> window_icons;
  // Window-state service.
  std::string window_state_file;
  std::function<bool(std::string_view label)> window_state_filter;

  std::function<void(Shell&, std::vector<std::string> args, std::filesystem::path cwd)>
      on_second_instance;
  std::map<std::string, std::function<SchemeResponse(Shell&, const SchemeRequest&)>> schemes;
  std::function<void(Shell&, Invocation)> on_invoke;
  // Origins ("https://host") whose main-frame documents get the page command
  // channel, beside the application pages. No other document has it.
  std::vector<std::string> page_command_origins;
  // Once this process is the running copy, on a thread of its own while the
  // display opens, and finished before setup: start-up work that needs
  // neither the display nor the UI thread.
  std::function<void()> warm_up;
  std::function<std::expected<void, std::string>(Shell&)> setup;
  std::function<void(Shell&, Window&, const WindowEvent&)> on_window_event;
  // Once, on the UI thread, when the loop has ended and every window is gone,
  // before the runtime stops: ends what the program's tasks may be waiting on
  // (the HTTP client), so they finish. The program's state goes after the runtime.
  std::function<void(Shell&)> on_shutdown;
};

// The shell every backend shares. The public operations check their input
// and the shell's state once, here, then call the backend's `*_impl` hook, so
// every backend (and the tests' fake) behaves alike. The window list, the
// state, the events and the hand-over of later launches and page calls live
// in its parts (shell_parts.h).
class Shell {
 public:
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // From any thread; off the UI thread the creation is posted and the handle
  // comes back at once. Refused for an empty label, a label in use and once
  // the shell shuts down.
  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowOptions options);
  std::shared_ptr<Window> window(std::string_view label) { return windows_.find(label); }
  std::vector<std::shared_ptr<Window>> windows() { return windows_.all(); }
  void exit(int code) { exit_impl(code); }

  Runtime& runtime() { return runtime_impl(); }
  KnownFolders known_folders() { return known_folders_impl(); }
  // The configuration folder named after the identifier.
  std::expected<std::filesystem::path, std::string> app_config_dir();
  // The address under which the shell serves an application page.
  std::string app_page_url(std::string_view path) const;
  // The address under which the shell serves a private scheme's page.
  std::string private_scheme_url(std::string_view scheme, std::string_view path) const;
  // The origin of the application pages: the one origin of local pages.
  // Worked out once: the gate asks for it on every page call.
  const std::string& app_page_origin() const;

  // Services.
  std::expected<void, std::string> open_with_default(const std::string& url_or_path);
  // The desktop's services answer later: these return at once, from any
  // thread, and `done` gets the answer on the UI thread (an empty `done` is
  // fine). A request the shell cannot send any more (it has shut down) gets
  // no answer.
  void reveal_file(const std::filesystem::path& file, ServiceDone done);
  // Opens the folder in the file manager; failing that, with its default handler.
  void show_folder(const std::filesystem::path& folder, ServiceDone done);
  void notify(const Notification& n, ServiceDone done);
  // The badge is a signal: sent, never answered.
  std::expected<void, std::string> set_badge(std::optional<std::int64_t> count) {
    return set_badge_impl(count);
  }
  // Returns at once, from any thread; no thread waits for the user. `done`
  // gets the answer exactly once: the folder, nothing when cancelled (also
  // at quit), or kBackgroundTaskFailed when the request never reached a dialog.
  // One dialog at a time: a call while it is open brings it forward and gets
  // the same answer.
  void choose_folder(const FolderPickerOptions& options, FolderChosen done);
  // Asked again at each call; nothing is cached.
  SystemInfo system_info() { return system_info_impl(); }
  std::expected<void, std::string> register_deep_link_schemes() {
    return register_deep_link_schemes_impl();
  }
  // Links of the configured schemes given on this launch's command line.
  std::expected<std::vector<std::string>, std::string> launch_deep_links();
  // Application events by name; the payload is JSON text. The shell emits
  // "deep-link://new-url" with an array of the links that a later launch
  // hands over, and runs the listeners at once on the emitting thread.
  void listen_app_event(std::string_view event, AppEvents::Listener listener) {
    app_events_.listen(event, std::move(listener));
  }
  void emit_app_event(std::string_view event, const std::string& payload) {
    app_events_.emit(*this, event, payload);
  }
  void add_menu_handler(MenuHandlers::Handler handler) { menu_handlers_.add(std::move(handler)); }

  // The program's state, kept until the backend lets it go (after the
  // runtime); the first one given stays.
  void manage(std::shared_ptr<void> state) { state_.keep(std::move(state)); }
  std::shared_ptr<void> managed_state() const { return state_.get(); }

 protected:
  explicit Shell(ShellConfig config);

  // ---- the backend's hooks ----
  // The handle of a new window; nothing is shown yet. Its label is free.
  virtual std::expected<std::shared_ptr<Window>, std::string> make_window_impl(
      WindowOptions options) = 0;
  // Builds and shows a window made by make_window_impl, now or posted to the
  // UI thread; it is listed under its label already. An error unlists it.
  virtual std::expected<void, std::string> open_window_impl(
      const std::shared_ptr<Window>& window) = 0;
  virtual void exit_impl(int code) = 0;
  virtual Runtime& runtime_impl() = 0;
  virtual KnownFolders known_folders_impl() = 0;
  // An empty path means there is none.
  virtual std::expected<std::filesystem::path, std::string> app_config_dir_impl() = 0;
  // `path` comes without leading slashes.
  virtual std::string app_page_url_impl(std::string_view path) const = 0;
  virtual std::string private_scheme_url_impl(std::string_view scheme,
                                              std::string_view path) const = 0;
  virtual std::expected<void, std::string> open_with_default_impl(
      const std::string& url_or_path) = 0;
  // `done` is never empty; the backend calls it once, on the UI thread.
  virtual void reveal_file_impl(const std::filesystem::path& file, ServiceDone done) = 0;
  virtual void show_folder_impl(const std::filesystem::path& folder, ServiceDone done) = 0;
  virtual void notify_impl(const Notification& n, ServiceDone done) = 0;
  virtual std::expected<void, std::string> set_badge_impl(std::optional<std::int64_t> count) = 0;
  // `done` may be called from any thread; dropping it unanswered answers
  // kBackgroundTaskFailed.
  virtual void choose_folder_impl(const FolderPickerOptions& options, FolderChosen done) = 0;
  virtual SystemInfo system_info_impl() = 0;
  virtual std::expected<void, std::string> register_deep_link_schemes_impl() = 0;
  // This launch's command line, the program first.
  virtual std::vector<std::string> launch_args_impl() = 0;

  // ---- for the backend ----
  const ShellConfig& shell_config() const { return config_; }
  ShellConfig& shell_config() { return config_; }
  const AppEvents& app_events() const { return app_events_; }
  const MenuHandlers& menu_handlers() const { return menu_handlers_; }
  // Refuses new windows from here on; false when it had begun already.
  bool begin_shut_down() { return windows_.close(); }
  // Every window event goes through here; the handler's failures stay here.
  void emit_window_event(Window& window, WindowEventKind kind);
  // The window has gone: Destroyed is announced, then its label is free.
  void window_destroyed(Window& window);
  // Unlists the window (only if the label still names it).
  void forget_window(const Window& window) { windows_.forget(window); }
  void forget_all_windows() { windows_.forget_all(); }
  // A later launch handed over its arguments: a link of ours goes to the
  // listeners first, then the second-launch callback runs.
  void deliver_second_instance(std::vector<std::string> args, std::filesystem::path cwd);
  // A page call that reached the shell; it is answered through its reply.
  void deliver_invocation(Invocation invocation);
  // The program's setup step, when there is one; its failure or exception as text.
  std::expected<void, std::string> run_setup_step();
  // Lets go of the program's state (the backend decides when).
  void drop_state() { state_.drop(); }

 private:
  bool is_deep_link(std::string_view text) const;

  ShellConfig config_;
  WindowRegistry windows_;
  AppEvents app_events_;
  MenuHandlers menu_handlers_;
  StateSlot state_;
  mutable std::once_flag app_page_origin_once_;
  mutable std::string app_page_origin_;
};

}  // namespace velaro::platform
