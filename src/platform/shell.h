// The window shell: everything the program needs from the desktop it runs on.
// Pure interface and plain records; a backend (GTK today) implements it, and the
// tests' fake platform implements it in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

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

// An RGBA image, 8 bits a channel, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

class Window;

// The web view that asked for a new window; a pop-up built with it shares its
// session (cookies, storage). Opaque to the program.
class Opener {
 public:
  virtual ~Opener();
};

// ---- events the hooks receive -------------------------------------------

struct NavigationRequest {
  std::string url;
  // False only where the engine tells a sub-frame's navigation apart; WebKitGTK
  // does not, so there every navigation (sub-frames' too) comes as true.
  bool main_frame = true;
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
};

// Answer to a download the page started: where to save it, or cancel.
struct DownloadDestination {
  std::optional<std::filesystem::path> path;
};

struct DownloadFinished {
  std::string url;
  std::filesystem::path path;
  bool success = false;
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
  // The address of the page the window shows now.
  virtual std::string url() const = 0;
  virtual bool is_focused() const = 0;

  virtual std::expected<void, std::string> set_title(const std::string& title) = 0;
  virtual std::expected<void, std::string> set_theme(Theme theme) = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> close() = 0;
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

using CommandReply = std::expected<nlohmann::json, std::string>;

// One call of window.__VLN_IPC__.invoke from a page. The label and the page
// address come from the backend, never from the page.
struct Invocation {
  std::string command;
  nlohmann::json args;
  std::string window_label;
  std::string page_url;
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

class Shell {
 public:
  virtual ~Shell() = default;

  // From any thread; off the UI thread the creation is posted and the handle
  // comes back at once.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(WindowOptions options) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual void exit(int code) = 0;

  virtual Runtime& runtime() = 0;
  virtual KnownFolders known_folders() = 0;
  // The configuration folder named after the identifier.
  virtual std::expected<std::filesystem::path, std::string> app_config_dir() = 0;
  // The address under which the shell serves an application page.
  virtual std::string app_page_url(std::string_view path) const = 0;
  // The address under which the shell serves a private scheme's page.
  virtual std::string private_scheme_url(std::string_view scheme, std::string_view path) const = 0;

  // Services.
  virtual std::expected<void, std::string> open_with_default(const std::string& url_or_path) = 0;
  virtual std::expected<void, std::string> reveal_file(const std::filesystem::path& file) = 0;
  virtual std::expected<void, std::string> notify(const Notification& n) = 0;
  virtual std::expected<void, std::string> set_badge(std::optional<std::int64_t> count) = 0;
  // Waits for the user: call from a blocking worker. Nothing when cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  virtual std::expected<void, std::string> register_deep_link_schemes() = 0;
  // Links of the configured schemes given on this launch's command line.
  virtual std::expected<std::vector<std::string>, std::string> launch_deep_links() = 0;
  // Links that later launches hand over.
  virtual void listen_deep_links(std::function<void(Shell&, std::vector<std::string>)> listener) = 0;
  virtual void add_menu_handler(std::function<void(Shell&, const std::string& id)> handler) = 0;

  // The state registry: one value per type, first registration wins.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    put_state(typeid(T), std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> try_state() {
    return std::static_pointer_cast<T>(get_state(typeid(T)));
  }

 protected:
  virtual void put_state(std::type_index type, std::shared_ptr<void> value) = 0;
  virtual std::shared_ptr<void> get_state(std::type_index type) = 0;
};

// What a backend is built from.
struct ShellConfig {
  std::string product_name;
  std::string identifier;
  std::vector<std::string> deep_link_schemes;
  // Application pages: path ("/index.html") to brotli-compressed bytes.
  const std::map<std::string, std::string_view>* assets = nullptr;
  std::optional<Image> default_window_icon;
  // Window-state service.
  std::string window_state_file;
  std::function<bool(std::string_view label)> window_state_filter;

  std::function<void(Shell&, std::vector<std::string> args, std::filesystem::path cwd)> on_second_instance;
  std::map<std::string, std::function<SchemeResponse(Shell&, const SchemeRequest&)>> schemes;
  std::function<void(Shell&, Invocation)> on_invoke;
  std::function<std::expected<void, std::string>(Shell&)> setup;
  std::function<void(Shell&, Window&, const WindowEvent&)> on_window_event;
  // Once, on the UI thread, when the loop has ended and every window is gone,
  // before the runtime stops: ends what the program's tasks may be waiting on
  // (the HTTP client), so they finish. The state registry goes after the runtime.
  std::function<void(Shell&)> on_shutdown;
};

}  // namespace velaro::platform
