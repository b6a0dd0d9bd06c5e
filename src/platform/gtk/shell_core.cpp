#include "platform/gtk/shell_core.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/app_assets.h"
#include "platform/gtk/download_signals.h"
#include "platform/gtk/folder_picker.h"
#include "platform/gtk/notifications.h"
#include "platform/gtk/open_services.h"
#include "platform/gtk/quit_signals.h"
#include "platform/gtk/scheme_handlers.h"
#include "platform/gtk/shell_schemes.h"
#include "platform/gtk/system_info.h"
#include "platform/gtk/user_folders.h"
#include "platform/gtk/web_window.h"
#include "platform/guarded.h"
#include "util/once.h"
#include "util/text.h"
#include "util/url.h"

namespace velaro::platform::gtk {

namespace {

// Answers a page call exactly once, on the UI thread; a call that nobody
// answers is rejected when the last copy of its reply goes.
util::Once<CommandReply> reply_once(std::shared_ptr<UiGate> gate,
                                    std::unique_ptr<IpcPending> pending) {
  std::shared_ptr<IpcPending> p = std::move(pending);
  std::string unanswered = "command " + p->command + " got no reply";
  return util::Once<CommandReply>(
      [gate = std::move(gate), p](CommandReply reply) {
        if (gate->on_ui_thread()) {
          answer_ipc(*p, reply);
          return;
        }
        gate->post([p, reply = std::move(reply)] { answer_ipc(*p, reply); });
      },
      [unanswered = std::move(unanswered)] { return CommandReply(std::unexpected(unanswered)); });
}

}  // namespace

struct GtkShell::SchemeLink {
  GtkShell* shell;
  std::function<void(WebKitURISchemeRequest*)> handle;
};

namespace {

// Every size at once: GTK hands the window manager the list, and docks and
// task switchers take the size they draw. An image that does not decode is
// left out; with none, GTK's own default stays.
void set_default_window_icons(const std::vector<std::span<const std::uint8_t>>& images) {
  GList* icons = nullptr;
  for (const auto& image : images) {
    auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    const bool written = gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), nullptr);
    // Closed in any case: a loader must be closed before it goes.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (written && closed && pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

ShellPaths default_shell_paths(const std::string& identifier) {
  // The folders every other caller uses; without HOME, the account's home.
  const KnownFolders k = known_folders();
  const std::filesystem::path home = g_get_home_dir();
  return ShellPaths{k.data_home.value_or(home / ".local" / "share") / identifier,
                    k.config_home.value_or(home / ".config") / identifier};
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
    : Shell(std::move(config)),
      runtime_(std::move(runtime)),
      gate_(std::make_shared<UiGate>(*runtime_)),
      paths_(std::move(paths)),
      launch_args_(std::move(launch_args)),
      ipc_reads_(GRef<GCancellable>::adopt(g_cancellable_new())),
      loop_(adopt(g_main_loop_new(nullptr, FALSE))) {
  if (!shell_config().window_state_file.empty()) {
    state_store_.emplace(paths_.config_dir / shell_config().window_state_file);
  }
  set_default_window_icons(shell_config().window_icons);
  gdk_event_handler_set(&GtkShell::on_gdk_event, this, nullptr);
}

GtkShell::~GtkShell() {
  shut_down();
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  for (auto& link : scheme_links_) link->shell = nullptr;
  g_cancellable_cancel(ipc_reads_.get());
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  context_.reset();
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
  // Web processes run in WebKit's bubblewrap sandbox; this must be set before
  // the first one starts.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  const std::string cookies = (paths_.data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);

  const auto* assets = shell_config().assets;
  register_scheme(std::string(kAppScheme), [assets](WebKitURISchemeRequest* request) {
    // Only the host of app_page_url() serves the pages.
    finish_scheme_request(request,
                          scheme_request_host(request) == kLocalHost
                              ? serve_app_asset(assets, read_scheme_request(request).path)
                              : SchemeResponse{404, "text/plain; charset=utf-8", {}, "not found"});
  });
  register_scheme(std::string(kIpcScheme),
                  [this](WebKitURISchemeRequest* request) { handle_ipc_request(request); });
  // The isolated world posts from pages of every origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context_.get()), std::string(kIpcScheme).c_str());
  // A link of the program's own schemes is loaded as an empty document, so
  // that the engine tells which frame asked for it (at the response); the
  // navigation hook decides then, and nothing is shown.
  for (const auto& name : shell_config().deep_link_schemes) {
    if (name == kAppScheme || name == kIpcScheme || shell_config().schemes.contains(name))
      return std::unexpected("the scheme " + name + " is already served");
    register_scheme(name, [](WebKitURISchemeRequest* request) {
      finish_scheme_request(request, SchemeResponse{200, "text/plain; charset=utf-8", {}, ""});
    });
  }
  for (const auto& [name, handler] : shell_config().schemes) {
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

// A page call posted by the scheme, read from its body a chunk at a time on
// the UI thread's loop: the secret and origin first, then the rest up to the
// bound.
struct GtkShell::IpcRead {
  GtkShell* shell;
  GRef<GCancellable> cancel;  // set: the shell is gone
  GRef<WebKitURISchemeRequest> request;
  GRef<GInputStream> stream;
  std::weak_ptr<WebWindow> window;
  std::string origin;
  std::string body;
  std::size_t last_size = 0;  // of the last read; 0 at the end of the body
  bool head_checked = false;
};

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
  // The engine sets Origin; it must be the committed document's.
  const std::string origin = window->committed_origin();
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* sent = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin.empty() || !sent || origin != sent) {
    refuse_ipc(request, 403, "wrong origin");
    return;
  }
  auto read = std::make_unique<IpcRead>();
  read->shell = this;
  read->cancel = ipc_reads_;
  read->request = GRef<WebKitURISchemeRequest>::ref(request);
  read->stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  read->window = window->weak_from_this();
  read->origin = origin;
  if (!read->stream) {
    refuse_ipc(request, 400, "malformed page command", origin);
    return;
  }
  continue_ipc_read(std::move(read));
}

void GtkShell::continue_ipc_read(std::unique_ptr<IpcRead> read) {
  // Until the secret is checked, no more than the two short lines are asked for.
  const std::size_t want =
      read->head_checked
          ? std::size_t{1} << 20
          : kMaxPageCallHeadBytes - std::min(read->body.size(), kMaxPageCallHeadBytes - 1);
  GInputStream* stream = read->stream.get();
  GCancellable* cancel = read->cancel.get();
  g_input_stream_read_bytes_async(
      stream, want, G_PRIORITY_DEFAULT, cancel,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<IpcRead> read(static_cast<IpcRead*>(data));
        GRef<GError> error;
        auto bytes =
            adopt(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
        if (g_cancellable_is_cancelled(read->cancel.get())) {
          return;  // the shell is gone; the engine drops the request
        }
        guarded("page command", [&] {
          if (!bytes) {
            refuse_ipc(read->request.get(), 400, error ? error->message : "read error",
                       read->origin);
            return;
          }
          gsize size = 0;
          const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
          if (data) read->body.append(data, size);
          read->last_size = size;
          read->shell->finish_ipc_read(std::move(read));
        });
      },
      read.release());
}

void GtkShell::finish_ipc_read(std::unique_ptr<IpcRead> read) {
  auto window = read->window.lock();
  if (!window || !window->alive()) {
    refuse_ipc(read->request.get(), 403, "not a window of this shell", read->origin);
    return;
  }
  const CallingDocument document{window->ipc_key(), window->committed_origin()};
  const bool complete = read->last_size == 0;
  if (!read->head_checked) {
    if (auto refused = check_page_call_head(read->body, document)) {
      refuse_ipc(read->request.get(), 403, refused->message, read->origin);
      return;
    }
    if (!split_page_call(read->body)) {
      if (complete || read->body.size() >= kMaxPageCallHeadBytes) {
        refuse_ipc(read->request.get(), 400, "malformed page command", read->origin);
        return;
      }
      continue_ipc_read(std::move(read));
      return;
    }
    read->head_checked = true;
  }
  if (read->body.size() > kMaxPageCallBytes) {
    refuse_ipc(read->request.get(), 413, "page command too large", read->origin);
    return;
  }
  if (!complete) {
    continue_ipc_read(std::move(read));
    return;
  }
  auto pending = std::make_unique<IpcPending>();
  pending->request = std::move(read->request);
  pending->token = window->ipc_token();
  pending->origin = read->origin;
  accept_call(*window, read->body, document.secret, std::move(pending));
}

// ---- the loop ---------------------------------------------------------------------

int GtkShell::run() {
  // A logout, a kill or Ctrl+C quits the way closing "main" does; one that
  // came during start-up quits now, before there is a window. After the loop
  // a signal is only marked, so a second one cannot cut the shutdown short.
  on_quit_signal([this] { exit(0); });
  if (quit_signal_arrived()) exit(0);
  if (!exit_requested_) {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->run_setup();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_main_loop_run(loop_.get());
  }
  on_quit_signal(nullptr);
  shut_down();
  return exit_code_;
}

void GtkShell::on_gdk_event(GdkEvent* event, gpointer self) {
  if (event->type == GDK_DELETE) {
    bool delivered = false;
    guarded("close request",
            [&] { delivered = static_cast<GtkShell*>(self)->close_blocked(event); });
    if (delivered) return;
  }
  gtk_main_do_event(event);
}

bool GtkShell::close_blocked(GdkEvent* event) {
  // GTK drops a close request on a window while a modal dialog of another
  // window holds the grab; a close is never refused, so it is delivered here.
  GtkWidget* widget = gtk_get_event_widget(event);
  if (!widget || !GTK_IS_WINDOW(widget)) return false;
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(widget)));
  if (!grab || gtk_widget_get_toplevel(grab) == widget) return false;
  for (auto& w : web_windows()) {
    if (w->alive() && GTK_WIDGET(w->gtk_window()) == widget) {
      (void)w->close();  // announced, then destroyed with its dialogs
      return true;
    }
  }
  return false;
}

void GtkShell::run_setup() {
  auto ok = run_setup_step();
  if (ok) return;
  // Nothing can run without the setup step: stop here, without clean-up.
  std::fprintf(stderr, "velaro: setup failed: %s\n", ok.error().c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void GtkShell::exit_impl(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  gate_->run_or_post([this] {
    // A dialog runs a loop of its own, which would hold the exit until it
    // is answered; the exit answers it.
    cancel_dialogs(nullptr);
    if (g_main_loop_is_running(loop_.get())) g_main_loop_quit(loop_.get());
  });
}

void GtkShell::shut_down() {
  if (!begin_shut_down()) return;
  for (auto& w : web_windows()) {
    if (w->alive()) {
      if (auto s = w->current_state()) record_window_state(w->label(), *s);
      w->destroy_now();  // emits Destroyed and forgets the label
    } else {
      w->detach();  // its posted build finds the shell gone
    }
  }
  forget_all_windows();
  // A dialog that no window held (one shown by a portal) answers now.
  pickers_closed_ = true;
  folder_picker_.close();
  if (state_store_) {
    if (auto saved = state_store_->save(); !saved) log_failure("window state", saved.error());
  }
  // Then what tasks may wait on (the HTTP client), so that every task can end.
  if (const auto& on_shutdown = shell_config().on_shutdown) {
    guarded("shutdown", [&] { on_shutdown(*this); });
  }
  runtime_->shut_down();
  gate_->close();
  // Only now the program's state: nothing that could use it runs any more.
  drop_state();
}

// ---- windows ------------------------------------------------------------------------

bool GtkShell::is_deep_link_url(std::string_view url) const {
  for (const auto& scheme : shell_config().deep_link_schemes) {
    if (url.size() > scheme.size() && url[scheme.size()] == ':' &&
        util::equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme))
      return true;
  }
  return false;
}

std::string GtkShell::resolve_url(std::string_view url) const {
  if (util::Url::parse(url)) return std::string(url);
  return app_page_url(url);
}

std::expected<std::shared_ptr<Window>, std::string> GtkShell::make_window_impl(
    WindowOptions options) {
  std::string first_url = options.opener ? std::string() : resolve_url(options.url);
  return std::make_shared<WebWindow>(*this, gate_, std::move(options), std::move(first_url));
}

std::expected<void, std::string> GtkShell::open_window_impl(const std::shared_ptr<Window>& window) {
  auto w = std::static_pointer_cast<WebWindow>(window);
  if (gate_->on_ui_thread()) return w->build();
  const bool posted = gate_->post([this, weak = std::weak_ptr<WebWindow>(w)] {
    auto w = weak.lock();
    if (!w) return;
    if (auto built = w->build(); !built) {
      log_failure(("window " + w->label()).c_str(), built.error());
      forget_window(*w);
    }
  });
  if (!posted) return std::unexpected("the shell has shut down");
  return {};
}

std::vector<std::shared_ptr<WebWindow>> GtkShell::web_windows() {
  std::vector<std::shared_ptr<WebWindow>> out;
  for (auto& w : windows()) out.push_back(std::static_pointer_cast<WebWindow>(w));
  return out;
}

void GtkShell::handle_ipc_message(WebKitUserContentManager* manager, JSCValue* value,
                                  WebKitScriptMessageReply* reply) {
  auto refuse = [reply](std::string_view message) {
    webkit_script_message_reply_return_error_message(reply, std::string(message).c_str());
  };
  if (!jsc_value_is_string(value)) return refuse("malformed page command");
  auto raw = adopt(jsc_value_to_string(value));
  const std::string_view whole = raw.get() ? raw.get() : "";
  auto text = split_page_call(whole);
  if (!text) return refuse("malformed page command");
  // The token names the window; it must be one whose pages use this manager.
  std::shared_ptr<WebWindow> window;
  for (auto& w : web_windows()) {
    if (w->alive() && secrets_equal(w->ipc_token(), text->secret)) window = w;
  }
  if (!window) return refuse(kStaleToken);
  if (window->effective_content() != manager) return refuse("forbidden");
  auto pending = std::make_unique<IpcPending>();
  pending->reply = ScriptReplyRef::ref(reply);
  pending->context = GRef<JSCContext>::ref(jsc_value_get_context(value));
  accept_call(*window, whole, window->ipc_token(), std::move(pending));
}

void GtkShell::accept_call(WebWindow& window, std::string_view text, std::string_view secret,
                           std::unique_ptr<IpcPending> pending) {
  auto call = read_page_call(text, {secret, window.committed_origin()});
  if (!call) return refuse_ipc(*pending, call.error());
  pending->id = call->id;
  pending->command = call->command;
  Invocation invocation{std::move(call->command), std::move(call->args),
                        window.label(),           window.url(),
                        std::move(call->origin),  reply_once(gate_, std::move(pending))};
  Shell::deliver_invocation(std::move(invocation));
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return;
  auto* w = static_cast<WebWindow*>(g_object_get_data(G_OBJECT(view), kWindowDataKey));
  if (w) guarded("download", [&] { track_download(*w, download); });
}

void GtkShell::apply_theme(Theme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!theme_defaults_) {
    ThemeDefaults d;
    GRef<char> name;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &d.prefer_dark, "gtk-theme-name",
                 name.out(), nullptr);
    d.theme_name = name ? name.get() : "";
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
  GRef<char> current_name;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current_dark, "gtk-theme-name",
               current_name.out(), nullptr);
  const bool same_name = name == (current_name ? current_name.get() : "");
  // Setting a value, even the same one, makes GTK reload its styles.
  if (!current_dark != !dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  if (!same_name && !name.empty()) g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
}

bool GtkShell::tracks_window_state(std::string_view label) const {
  return state_store_ && shell_config().window_state_filter &&
         shell_config().window_state_filter(label);
}

std::optional<WindowState> GtkShell::saved_window_state(const std::string& label) const {
  if (!state_store_) return std::nullopt;
  return state_store_->get(label);
}

void GtkShell::record_window_state(const std::string& label, const WindowState& state) {
  if (state_store_) state_store_->set(label, state);
}

// ---- addresses and folders ------------------------------------------------------------

std::string GtkShell::app_page_url_impl(std::string_view path) const {
  return std::string(kAppScheme) + "://" + std::string(kLocalHost) + "/" + std::string(path);
}

std::vector<std::string> GtkShell::ipc_origins() const {
  std::vector<std::string> origins{app_page_origin()};
  const auto& extra = shell_config().page_command_origins;
  origins.insert(origins.end(), extra.begin(), extra.end());
  return origins;
}

std::string GtkShell::private_scheme_url_impl(std::string_view scheme,
                                              std::string_view path) const {
  return std::string(scheme) + "://" + std::string(kLocalHost) + "/" + std::string(path);
}

KnownFolders GtkShell::known_folders_impl() { return gtk::known_folders(); }

std::expected<std::filesystem::path, std::string> GtkShell::app_config_dir_impl() {
  return paths_.config_dir;
}

// ---- services -----------------------------------------------------------------------------

std::expected<void, std::string> GtkShell::open_with_default_impl(const std::string& url_or_path) {
  return gtk::open_with_default(url_or_path);
}

// The requests start on the UI thread, so that their answers come back there.
void GtkShell::reveal_file_impl(const std::filesystem::path& file, ServiceDone done) {
  gate_->run_or_post([file, done = std::move(done)] { gtk::reveal_file(file, done); });
}

void GtkShell::show_folder_impl(const std::filesystem::path& folder, ServiceDone done) {
  gate_->run_or_post([folder, done = std::move(done)] { gtk::show_folder(folder, done); });
}

void GtkShell::notify_impl(const Notification& n, ServiceDone done) {
  gate_->run_or_post([id = shell_config().identifier, name = shell_config().product_name, n,
                      done = std::move(done)] { send_notification(id, name, n, done); });
}

std::expected<void, std::string> GtkShell::set_badge_impl(std::optional<std::int64_t> count) {
  return set_launcher_badge(shell_config().identifier, count);
}

void GtkShell::choose_folder_impl(const FolderPickerOptions& options, FolderChosen done) {
  // A request that never gets to the UI thread is let go unanswered there,
  // which answers it (Shell::choose_folder).
  gate_->run_or_post([this, options, done = std::move(done)] {
    if (pickers_closed_) return done(std::optional<std::filesystem::path>());  // as at quit
    GtkWindow* owner = nullptr;
    if (options.parent_label) {
      auto w = std::dynamic_pointer_cast<WebWindow>(window(*options.parent_label));
      if (w && w->alive()) owner = w->gtk_window();
    }
    folder_picker_.pick(options.title, options.start_folder, owner,
                        [done](std::optional<std::filesystem::path> folder) { done(folder); });
  });
}

SystemInfo GtkShell::system_info_impl() { return gtk::system_info(); }

std::expected<void, std::string> GtkShell::register_deep_link_schemes_impl() {
  return register_scheme_handlers(shell_config().identifier, shell_config().product_name,
                                  shell_config().deep_link_schemes);
}

}  // namespace velaro::platform::gtk
