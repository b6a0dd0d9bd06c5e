#include "platform/gtk/shell_core.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/gtk/guarded.h"
#include "platform/gtk/services.h"
#include "platform/gtk/shell_schemes.h"
#include "platform/gtk/web_window.h"
#include "util/text.h"
#include "util/url.h"

namespace velaro::platform::gtk {

namespace {

std::string strip_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

// Answers a page call exactly once, on the UI thread; a call that nobody
// answers is rejected when the last copy of its reply goes.
class ReplyOnce {
 public:
  ReplyOnce(std::shared_ptr<UiGate> gate, std::unique_ptr<IpcPending> pending)
      : gate_(std::move(gate)), pending_(std::move(pending)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (auto p = take()) {
      const std::string message = "command " + p->command + " got no reply";
      deliver(std::move(p), std::unexpected(message));
    }
  }

  void send(CommandReply reply) {
    if (auto p = take()) deliver(std::move(p), std::move(reply));
  }

 private:
  std::unique_ptr<IpcPending> take() {
    std::lock_guard lock(mutex_);
    return std::move(pending_);
  }

  void deliver(std::unique_ptr<IpcPending> p, CommandReply reply) {
    if (gate_->on_ui_thread()) {
      answer_ipc(*p, reply);
      return;
    }
    gate_->post([p = std::shared_ptr<IpcPending>(std::move(p)), reply = std::move(reply)] {
      answer_ipc(*p, reply);
    });
  }

  std::shared_ptr<UiGate> gate_;
  std::mutex mutex_;
  std::unique_ptr<IpcPending> pending_;
};

}  // namespace

struct GtkShell::SchemeLink {
  GtkShell* shell;
  std::function<void(WebKitURISchemeRequest*)> handle;
};

namespace {

// The largest page call read; a document to print is up to 80 MiB before its
// JSON escaping.
constexpr std::size_t kMaxCallBytes = std::size_t{512} << 20;

std::expected<std::string, std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  if (!stream) return body;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, &error);
    if (n < 0) {
      std::string message = error ? error->message : "read error";
      if (error) g_error_free(error);
      return std::unexpected(message);
    }
    if (n == 0) return body;
    body.append(chunk.data(), static_cast<std::size_t>(n));
    if (body.size() > kMaxCallBytes) return std::unexpected("page command too large");
  }
}

}  // namespace

ShellPaths default_shell_paths(const std::string& identifier) {
  // GLib applies the XDG defaults (~/.local/share, ~/.config) when unset.
  return ShellPaths{std::filesystem::path(g_get_user_data_dir()) / identifier,
                    std::filesystem::path(g_get_user_config_dir()) / identifier};
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(
    ShellConfig config, std::unique_ptr<Runtime> runtime, ShellPaths paths,
    std::vector<std::string> launch_args) {
  if (!runtime) return std::unexpected("no runtime");
  auto shell = std::make_unique<GtkShell>(Key{}, std::move(config), std::move(runtime),
                                          std::move(paths), std::move(launch_args));
  if (auto ok = shell->init_web_context(); !ok) return std::unexpected(ok.error());
  return shell;
}

GtkShell::GtkShell(Key, ShellConfig config, std::unique_ptr<Runtime> runtime, ShellPaths paths,
                   std::vector<std::string> launch_args)
    : config_(std::move(config)),
      runtime_(std::move(runtime)),
      gate_(std::make_shared<UiGate>(*runtime_)),
      paths_(std::move(paths)),
      launch_args_(std::move(launch_args)),
      ipc_key_(make_ipc_secret()),
      loop_(g_main_loop_new(nullptr, FALSE)) {
  if (!config_.window_state_file.empty()) {
    state_store_.emplace(paths_.config_dir / config_.window_state_file);
  }
  if (const auto& icon = config_.default_window_icon;
      icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() >= static_cast<std::size_t>(icon->width) * icon->height * 4) {
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4));
    g_bytes_unref(bytes);
    if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
  }
}

GtkShell::~GtkShell() {
  shut_down();
  for (auto& link : scheme_links_) link->shell = nullptr;
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  context_.reset();
  g_main_loop_unref(loop_);
}

std::expected<void, std::string> GtkShell::init_web_context() {
  std::error_code ec;
  const bool made = std::filesystem::create_directories(paths_.data_dir, ec);
  if (ec) return std::unexpected("cannot create " + paths_.data_dir.string() + ": " + ec.message());
  // The profile holds the signed-in session: for this user only.
  if (made) std::filesystem::permissions(paths_.data_dir, std::filesystem::perms::owner_all, ec);
  const std::string data = paths_.data_dir.string();
  const std::string cache = (paths_.data_dir / "cache").string();
  auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_ = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!context_) return std::unexpected("cannot create the web context");
  const std::string cookies = (paths_.data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);

  const auto* assets = config_.assets;
  register_scheme(std::string(kAppScheme), [assets](WebKitURISchemeRequest* request) {
    finish_scheme_request(
        request, serve_asset(assets, read_scheme_request(request), scheme_request_host(request)));
  });
  register_scheme(std::string(kIpcScheme),
                  [this](WebKitURISchemeRequest* request) { handle_ipc_request(request); });
  // The isolated world posts from pages of every origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context_.get()), std::string(kIpcScheme).c_str());
  for (const auto& [name, handler] : config_.schemes) {
    if (name == kAppScheme || name == kIpcScheme)
      return std::unexpected("the scheme " + name + " is the shell's own");
    register_scheme(name, [this, handler = handler](WebKitURISchemeRequest* request) {
      SchemeResponse response{500, "text/plain; charset=utf-8", {}, "scheme handler failed"};
      guarded("scheme handler", [&] { response = handler(*this, read_scheme_request(request)); });
      finish_scheme_request(request, response);
    });
  }
  return {};
}

void GtkShell::register_scheme(const std::string& scheme,
                               std::function<void(WebKitURISchemeRequest*)> handle) {
  auto link = std::make_shared<SchemeLink>(SchemeLink{this, std::move(handle)});
  scheme_links_.push_back(link);
  webkit_web_context_register_uri_scheme(
      context_.get(), scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer data) {
        auto& link = **static_cast<std::shared_ptr<SchemeLink>*>(data);
        if (!link.shell) {
          finish_scheme_request(request,
                                SchemeResponse{404, "text/plain; charset=utf-8", {}, "not found"});
          return;
        }
        guarded("scheme request", [&] { link.handle(request); });
      },
      std::make_unique<std::shared_ptr<SchemeLink>>(link).release(),
      +[](gpointer data) {
        std::unique_ptr<std::shared_ptr<SchemeLink>>(
            static_cast<std::shared_ptr<SchemeLink>*>(data));
      });
  // A secure context, like https; not "local", which would let pages of the
  // scheme show file: addresses.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_.get()), scheme.c_str());
}

void GtkShell::handle_ipc_request(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    refuse_ipc(request, 405, "page commands are posted");
    return;
  }
  // The engine names the view whose page sent the post; a pop-up's page
  // shares its opener's scripts but not its view.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* window =
      view ? static_cast<WebWindow*>(g_object_get_data(G_OBJECT(view), kWindowDataKey)) : nullptr;
  if (!window) {
    refuse_ipc(request, 403, "not a window of this shell");
    return;
  }
  auto body = read_body(request);
  if (!body) {
    refuse_ipc(request, 400, body.error());
    return;
  }
  auto text = split_ipc_text(*body);
  if (!text || text->secret != ipc_key_) {
    refuse_ipc(request, 403, "forbidden");
    return;
  }
  auto call = parse_ipc_call(text->call);
  if (!call) {
    refuse_ipc(request, 400, call.error());
    return;
  }
  auto pending = std::make_unique<IpcPending>();
  pending->request = GRef<WebKitURISchemeRequest>::ref(request);
  pending->token = window->ipc_token();
  pending->id = call->id;
  pending->command = call->command;
  if (!call->args.is_object()) {
    answer_ipc(*pending, std::unexpected("invalid arguments: expected a JSON object"));
    return;
  }
  auto keep = window->shared_from_this();
  deliver_invocation(*window, std::move(*call), std::move(pending));
}

// ---- the loop ---------------------------------------------------------------------

int GtkShell::run() {
  if (!exit_requested_) {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->run_setup();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_main_loop_run(loop_);
  }
  shut_down();
  return exit_code_;
}

void GtkShell::run_setup() {
  if (!config_.setup) return;
  std::string failure;
  try {
    if (auto ok = config_.setup(*this); !ok) failure = ok.error();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (failure.empty()) return;
  // Nothing can run without the setup step: stop here, without clean-up.
  std::fprintf(stderr, "velaro: setup failed: %s\n", failure.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  gate_->run_or_post([this] {
    if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
  });
}

void GtkShell::shut_down() {
  if (shut_down_.exchange(true)) return;
  // The windows first: their hooks and page calls stop coming.
  std::vector<std::shared_ptr<WebWindow>> all;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, w] : windows_) all.push_back(w);
  }
  for (auto& w : all) {
    if (w->alive()) {
      if (auto s = w->current_state()) record_window_state(w->label(), *s);
      w->destroy_now();  // emits Destroyed and forgets the label
    } else {
      w->detach();  // its posted build finds the shell gone
    }
  }
  all.clear();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.clear();
  }
  if (state_store_) {
    if (auto saved = state_store_->save(); !saved) log_failure("window state", saved.error());
  }
  // Then what tasks may wait on (the HTTP client), so that every task can end.
  if (config_.on_shutdown) guarded("shutdown", [&] { config_.on_shutdown(*this); });
  runtime_->shut_down();
  gate_->close();
  // Only now the program's state: nothing that could use it runs any more.
  std::map<std::type_index, std::shared_ptr<void>> doomed;
  {
    std::lock_guard lock(state_mutex_);
    doomed.swap(state_);
  }
  doomed.clear();
}

// ---- windows ------------------------------------------------------------------------

std::string GtkShell::resolve_url(std::string_view url) const {
  if (util::Url::parse(url)) return std::string(url);
  return app_page_url(url);
}

std::expected<std::shared_ptr<Window>, std::string> GtkShell::create_window(WindowOptions options) {
  if (options.label.empty()) return std::unexpected("a window needs a label");
  if (shut_down_) return std::unexpected("the shell is shutting down");
  const std::string label = options.label;
  std::string first_url = options.opener ? std::string() : resolve_url(options.url);
  std::shared_ptr<WebWindow> w;
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(label)) {
      return std::unexpected("a window with the label \"" + label + "\" already exists");
    }
    w = std::make_shared<WebWindow>(*this, gate_, std::move(options), std::move(first_url));
    windows_.emplace(label, w);
  }
  auto drop = [this, label, raw = w.get()] {
    std::lock_guard lock(windows_mutex_);
    if (auto it = windows_.find(label); it != windows_.end() && it->second.get() == raw)
      windows_.erase(it);
  };
  if (gate_->on_ui_thread()) {
    if (auto built = w->build(); !built) {
      drop();
      return std::unexpected(built.error());
    }
    return w;
  }
  const bool posted = gate_->post([weak = std::weak_ptr<WebWindow>(w), drop, label] {
    auto w = weak.lock();
    if (!w) return;
    if (auto built = w->build(); !built) {
      log_failure(("window " + label).c_str(), built.error());
      drop();
    }
  });
  if (!posted) {
    drop();
    return std::unexpected("the shell has shut down");
  }
  return w;
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> GtkShell::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

void GtkShell::forget_window(const WebWindow& window) {
  std::lock_guard lock(windows_mutex_);
  if (auto it = windows_.find(window.label());
      it != windows_.end() && it->second.get() == &window) {
    windows_.erase(it);
  }
}

void GtkShell::emit_window_event(WebWindow& window, WindowEventKind kind) {
  if (!config_.on_window_event) return;
  guarded("window event", [&] { config_.on_window_event(*this, window, WindowEvent{kind}); });
}

void GtkShell::handle_ipc_message(WebKitUserContentManager* manager, JSCValue* value,
                                  WebKitScriptMessageReply* reply) {
  auto refuse = [reply](const std::string& message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
  };
  if (!jsc_value_is_string(value)) return refuse("malformed page command");
  GOwnedString raw(jsc_value_to_string(value));
  auto text = split_ipc_text(raw.get() ? raw.get() : "");
  if (!text) return refuse("malformed page command");
  // The token names the window; it must be one whose pages use this manager.
  std::shared_ptr<WebWindow> window;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, w] : windows_) {
      if (w->alive() && w->ipc_token() == text->secret) window = w;
    }
  }
  if (!window || window->effective_content() != manager) return refuse("forbidden");
  auto call = parse_ipc_call(text->call);
  if (!call) return refuse(call.error());
  auto pending = std::make_unique<IpcPending>();
  pending->reply = ScriptReplyRef::ref(reply);
  pending->context = GRef<JSCContext>::ref(jsc_value_get_context(value));
  pending->id = call->id;
  pending->command = call->command;
  if (!call->args.is_object()) {
    answer_ipc(*pending, std::unexpected("invalid arguments: expected a JSON object"));
    return;
  }
  deliver_invocation(*window, std::move(*call), std::move(pending));
}

void GtkShell::deliver_invocation(WebWindow& window, IpcCall call,
                                  std::unique_ptr<IpcPending> pending) {
  auto once = std::make_shared<ReplyOnce>(gate_, std::move(pending));
  Invocation invocation{std::move(call.command), std::move(call.args), window.label(), window.url(),
                        [once](CommandReply reply) { once->send(std::move(reply)); }};
  if (!config_.on_invoke) {
    invocation.reply(std::unexpected("no command handler"));
    return;
  }
  guarded("command handler", [&] { config_.on_invoke(*this, std::move(invocation)); });
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return;
  auto* w = static_cast<WebWindow*>(g_object_get_data(G_OBJECT(view), kWindowDataKey));
  if (w) guarded("download", [&] { w->track_download(download); });
}

void GtkShell::apply_theme(Theme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!theme_defaults_) {
    ThemeDefaults d;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &d.prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    d.theme_name = name ? name : "";
    g_free(name);
    theme_defaults_ = d;
  }
  gboolean dark = theme_defaults_->prefer_dark;
  std::string name = theme_defaults_->theme_name;
  if (theme == Theme::Dark) dark = TRUE;
  if (theme == Theme::Light) {
    dark = FALSE;
    // WebKit also counts a theme named "...-dark" as a dark preference.
    constexpr std::string_view kDarkSuffix = "-dark";
    if (name.size() > kDarkSuffix.size() && name.ends_with(kDarkSuffix))
      name.resize(name.size() - kDarkSuffix.size());
  }
  gboolean current_dark = FALSE;
  gchar* current_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current_dark, "gtk-theme-name",
               &current_name, nullptr);
  const bool same_name = name == (current_name ? current_name : "");
  g_free(current_name);
  // Setting a value, even the same one, makes GTK reload its styles.
  if (!current_dark != !dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  if (!same_name && !name.empty()) g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
}

bool GtkShell::tracks_window_state(std::string_view label) const {
  return state_store_ && config_.window_state_filter && config_.window_state_filter(label);
}

std::optional<WindowState> GtkShell::saved_window_state(const std::string& label) const {
  if (!state_store_) return std::nullopt;
  return state_store_->get(label);
}

void GtkShell::record_window_state(const std::string& label, const WindowState& state) {
  if (state_store_) state_store_->set(label, state);
}

// ---- addresses and folders ------------------------------------------------------------

std::string GtkShell::app_page_url(std::string_view path) const {
  return std::string(kAppScheme) + "://" + std::string(kLocalHost) + "/" +
         strip_leading_slashes(path);
}

std::string GtkShell::private_scheme_url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://" + std::string(kLocalHost) + "/" + strip_leading_slashes(path);
}

KnownFolders GtkShell::known_folders() { return gtk::known_folders(); }

std::expected<std::filesystem::path, std::string> GtkShell::app_config_dir() {
  if (paths_.config_dir.empty()) return std::unexpected("no configuration folder");
  return paths_.config_dir;
}

// ---- services -----------------------------------------------------------------------------

std::expected<void, std::string> GtkShell::open_with_default(const std::string& url_or_path) {
  return gtk::open_with_default(url_or_path);
}

std::expected<void, std::string> GtkShell::reveal_file(const std::filesystem::path& file) {
  return gtk::reveal_file(file);
}

std::expected<void, std::string> GtkShell::notify(const Notification& n) {
  return send_notification(config_.identifier, config_.product_name, n);
}

std::expected<void, std::string> GtkShell::set_badge(std::optional<std::int64_t> count) {
  return set_launcher_badge(config_.identifier, count);
}

std::optional<std::filesystem::path> GtkShell::pick_folder(const std::string& title) {
  // The dialog belongs to the window the user works in, if any.
  return pick_folder_dialog(*runtime_, title, std::nullopt, [this]() -> GtkWindow* {
    std::lock_guard lock(windows_mutex_);
    GtkWindow* any = nullptr;
    for (auto& [label, w] : windows_) {
      if (!w->alive()) continue;
      if (gtk_window_is_active(w->gtk_window())) return w->gtk_window();
      if (label == "main" || !any) any = w->gtk_window();
    }
    return any;
  });
}

std::expected<void, std::string> GtkShell::register_deep_link_schemes() {
  return register_scheme_handlers(config_.identifier, config_.product_name,
                                  config_.deep_link_schemes);
}

bool GtkShell::is_deep_link(std::string_view text) const {
  auto url = util::Url::parse(text);
  if (!url) return false;
  for (const auto& scheme : config_.deep_link_schemes) {
    if (util::equals_ignoring_ascii_case(url->scheme_view(), scheme)) return true;
  }
  return false;
}

std::expected<std::vector<std::string>, std::string> GtkShell::launch_deep_links() {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < launch_args_.size(); ++i) {
    if (is_deep_link(launch_args_[i])) links.push_back(launch_args_[i]);
  }
  return links;
}

void GtkShell::listen_deep_links(std::function<void(Shell&, std::vector<std::string>)> listener) {
  std::lock_guard lock(listeners_mutex_);
  deep_link_listeners_.push_back(std::move(listener));
}

void GtkShell::add_menu_handler(std::function<void(Shell&, const std::string& id)> handler) {
  // This shell makes no menus; the handlers are kept for menus of the desktop.
  std::lock_guard lock(listeners_mutex_);
  menu_handlers_.push_back(std::move(handler));
}

void GtkShell::handle_second_instance(std::vector<std::string> args, std::filesystem::path cwd) {
  // A link comes as the one argument after the program; the links are handled
  // before the second-launch callback brings the main window forward.
  if (args.size() == 2 && is_deep_link(args[1])) {
    std::vector<std::function<void(Shell&, std::vector<std::string>)>> listeners;
    {
      std::lock_guard lock(listeners_mutex_);
      listeners = deep_link_listeners_;
    }
    for (auto& listener : listeners) {
      guarded("deep-link listener", [&] { listener(*this, {args[1]}); });
    }
  }
  if (config_.on_second_instance) {
    guarded("second launch",
            [&] { config_.on_second_instance(*this, std::move(args), std::move(cwd)); });
  }
}

// ---- state registry ---------------------------------------------------------------------

void GtkShell::put_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  state_.try_emplace(type, std::move(value));
}

std::shared_ptr<void> GtkShell::get_state(std::type_index type) {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

}  // namespace velaro::platform::gtk
