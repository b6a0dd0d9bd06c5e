#include "platform/gtk/web_window.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "platform/gtk/gl_probe.h"
#include "platform/gtk/ipc_channel.h"
#include "platform/gtk/shell_core.h"
#include "platform/guarded.h"
#include "platform/page_call.h"
#include "util/once.h"

namespace velaro::platform::gtk {

namespace {

constexpr const char* kPrintKey = "velaro-print";
constexpr const char* kAnsweredKey = "velaro-answered";
constexpr double kZoomStep = 1.1;
constexpr double kZoomMin = 0.25;
constexpr double kZoomMax = 5.0;
constexpr std::size_t kRecentSources = 32;
constexpr std::size_t kHistoryRecords = 64;

WebWindow* self_of(gpointer p) { return static_cast<WebWindow*>(p); }

// Numbers the user's inputs across every view; 0 is none.
std::atomic<std::uint64_t> input_count{0};

void add_origin(std::vector<std::string>& to, const std::string& origin) {
  if (std::find(to.begin(), to.end(), origin) == to.end()) to.push_back(origin);
}

void add_origins(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const auto& origin : from) add_origin(to, origin);
}

// A document at such an address takes its origin from whoever made it.
bool inherits_origin(std::string_view uri) { return uri.empty() || uri.starts_with("about:"); }

GRef<WebKitSettings> make_settings(const WindowOptions& options) {
  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  if (!options.user_agent.empty()) {
    webkit_settings_set_user_agent(settings.get(), options.user_agent.c_str());
  }
  // Every window.open reaches the new-window hook, which decides.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  if (!gl_compositing_enabled()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

bool on_some_monitor(const WindowState& s) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  const GdkRectangle rect{s.x, s.y, std::max(s.width, 1), std::max(s.height, 1)};
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&rect, &area, nullptr)) return true;
  }
  return false;
}

bool belongs_to(GtkWindow* window, GtkWindow* parent) {
  // The chain is short (a dialog of a dialog); the bound only guards a cycle.
  for (int depth = 0; window && depth < 16; ++depth) {
    window = gtk_window_get_transient_for(window);
    if (window == parent) return true;
  }
  return false;
}

}  // namespace

void cancel_dialogs(GtkWindow* parent) {
  GList* all = gtk_window_list_toplevels();
  // A response may destroy other windows of the list.
  g_list_foreach(all, reinterpret_cast<GFunc>(+[](gpointer w, gpointer) { g_object_ref(w); }),
                 nullptr);
  for (GList* l = all; l; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    if (!GTK_IS_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    // Once only: a second response would be a second answer of the folder picker.
    if (g_object_get_data(G_OBJECT(window), kAnsweredKey)) continue;
    if (parent && !belongs_to(window, parent)) continue;
    g_object_set_data(G_OBJECT(window), kAnsweredKey, GINT_TO_POINTER(1));
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
  }
  g_list_free_full(all, g_object_unref);
}

WebWindow::WebWindow(GtkShell& shell, std::shared_ptr<UiGate> gate, WindowOptions options,
                     std::string first_url)
    : shell_(&shell),
      gate_(std::move(gate)),
      label_(options.label),
      options_(std::move(options)),
      first_url_(std::move(first_url)),
      track_state_(shell.tracks_window_state(label_)),
      own_key_(make_page_call_secret()),
      uri_(options_.opener ? std::string() : first_url_) {}

WebWindow::~WebWindow() {
  // The program may hold the last handle on a worker; the web view, its
  // managers and an unused opener are let go on the UI thread.
  gate_->release([view = std::move(view_), content = std::move(content_),
                  effective = std::move(effective_content_),
                  opener = std::move(options_.opener)] {});
}

std::expected<void, std::string> WebWindow::build() {
  if (!shell_) return std::unexpected("the shell has shut down");
  if (window_) return {};

  WebKitWebView* related = nullptr;
  if (options_.opener) {
    auto* opener = dynamic_cast<GtkOpener*>(options_.opener.get());
    if (!opener || !opener->view())
      return std::unexpected("the opener does not belong to this shell");
    related = opener->view();
  }

  content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (auto ipc = install_ipc_channel(content_.get(), own_key_, shell_->ipc_origins()); !ipc) {
    return std::unexpected(ipc.error());
  }
  if (auto reports = install_frame_reports(content_.get()); !reports) {
    return std::unexpected(reports.error());
  }
  if (!options_.init_script.empty()) {
    auto script = UserScriptRef::adopt(webkit_user_script_new(
        options_.init_script.c_str(),
        options_.init_script_main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                             : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());
  }

  auto settings = make_settings(options_);
  GtkWidget* view =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content_.get(), "settings",
                                        settings.get(), nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_->web_context(),
                                        "user-content-manager", content_.get(), "settings",
                                        settings.get(), nullptr));
  view_ = ref_sink(WEBKIT_WEB_VIEW(view));
  opener_id_ = related;
  effective_content_ = content_;
  effective_key_ = own_key_;
  if (related) {
    auto* opener_window =
        static_cast<WebWindow*>(g_object_get_data(G_OBJECT(related), kWindowDataKey));
    effective_content_ = GRef<WebKitUserContentManager>::ref(
        opener_window ? opener_window->effective_content()
                      : webkit_web_view_get_user_content_manager(related));
    // Kept by value: the pop-up's pages keep the opener's scripts after it closes.
    effective_key_ = opener_window ? opener_window->ipc_key() : std::string();
    // Its first document is the opener's to write, by whichever of the
    // opener's frames asked; the engine does not say which.
    if (opener_window) {
      document_origins_ = opener_window->possible_origins();
      add_origins(document_origins_, opener_window->related_origins());
      latest_input_ = opener_window->latest_input_;
    } else {
      document_origins_ = {"null"};
    }
  }
  // The pop-up keeps the session through its own view; the opener view is let go.
  options_.opener.reset();
  g_object_set_data(G_OBJECT(view), kWindowDataKey, this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options_.title.c_str());
  const auto w = static_cast<int>(std::lround(options_.inner_size.width));
  const auto h = static_cast<int>(std::lround(options_.inner_size.height));
  // The view is the window's only child, so the window's size is the inner size.
  gtk_window_set_default_size(window_, std::max(w, 1), std::max(h, 1));
  if (options_.min_inner_size) {
    gtk_widget_set_size_request(view, static_cast<int>(std::lround(options_.min_inner_size->width)),
                                static_cast<int>(std::lround(options_.min_inner_size->height)));
  }
  if (options_.position) {
    gtk_window_move(window_, static_cast<int>(std::lround(options_.position->x)),
                    static_cast<int>(std::lround(options_.position->y)));
  } else if (options_.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(window_), view);

  state_ = WindowState{std::max(w, 1), std::max(h, 1), 0, 0, false, true, true, false};
  if (track_state_) {
    if (auto saved = shell_->saved_window_state(label_)) apply_saved_state(*saved);
  }
  if (options_.theme != Theme::System) shell_->apply_theme(options_.theme);

  connect_signals();

  if (related) {
    // Shown once the engine has told the view how the page wants it.
    gtk_widget_show(view);
  } else {
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_.get(), first_url_.c_str());
  }
  return {};
}

void WebWindow::apply_saved_state(const WindowState& s) {
  if (s.width > 0 && s.height > 0) {
    gtk_window_set_default_size(window_, s.width, s.height);
    state_.width = s.width;
    state_.height = s.height;
  }
  // A position on a monitor that is gone would hide the window.
  if (on_some_monitor(s)) {
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, s.x, s.y);
    state_.x = s.x;
    state_.y = s.y;
  }
  gtk_window_set_decorated(window_, s.decorated);
  state_.decorated = s.decorated;
  if (s.maximized) gtk_window_maximize(window_);
  if (s.fullscreen) gtk_window_fullscreen(window_);
  state_.maximized = s.maximized;
  state_.fullscreen = s.fullscreen;
  // A window that comes back hidden could never be reached again.
  state_.visible = true;
}

void WebWindow::connect_signals() {
  GObject* win = G_OBJECT(window_);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
  if (options_.zoom_shortcuts) {
    g_signal_connect(win, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_.get(), "scroll-event", G_CALLBACK(on_scroll), this);
  }
  GObject* view = G_OBJECT(view_.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  // Before the view's own handlers, which hand the input to the page.
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_user_input), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_user_input), this);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_user_input), this);
  // On the manager the page really uses, so a pop-up's calls are heard even
  // after its opener has gone. Whichever window's handler runs first answers.
  const std::string detailed = "script-message-with-reply-received::" + std::string(kIpcHandler);
  g_signal_connect(effective_content_.get(), detailed.c_str(), G_CALLBACK(on_script_message), this);
  const std::string reports = "script-message-received::" + std::string(kFrameHandler);
  g_signal_connect(effective_content_.get(), reports.c_str(), G_CALLBACK(on_frame_report), this);
}

void WebWindow::detach() { shell_ = nullptr; }

void WebWindow::destroy_now() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebWindow::handle_destroy() {
  auto keep = shared_from_this();  // the shell may drop its reference
  // A print dialog of this window must not print a view that is gone.
  if (window_) cancel_dialogs(window_);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_object_set_data(G_OBJECT(view_.get()), kWindowDataKey, nullptr);
  }
  if (effective_content_) g_signal_handlers_disconnect_by_data(effective_content_.get(), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  focused_ = false;
  if (shell_) {
    if (track_state_) shell_->record_window_state(label_, state_);
    shell_->window_destroyed(*this);
    shell_ = nullptr;
  }
  view_.reset();
  content_.reset();
  effective_content_.reset();
}

// ---- Window ---------------------------------------------------------------------

std::expected<void, std::string> WebWindow::on_ui(std::function<void(WebWindow&)> op) {
  auto run = [weak = weak_from_this(), op = std::move(op)] {
    auto self = weak.lock();
    if (!self || !self->window_) return;
    guarded("window operation", [&] { op(*self); });
  };
  // On the UI thread a window still waiting for its posted build must wait too.
  if (gate_->on_ui_thread() && window_) {
    run();
    return {};
  }
  if (!gate_->post(std::move(run))) return std::unexpected("the shell has shut down");
  return {};
}

std::string WebWindow::committed_url() const {
  std::lock_guard lock(mutex_);
  return committed_url_;
}

std::string WebWindow::url() const {
  if (gate_->on_ui_thread() && view_) {
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri ? uri : "";
  }
  std::lock_guard lock(mutex_);
  return uri_;
}

bool WebWindow::is_focused() const {
  if (gate_->on_ui_thread()) return window_ && gtk_window_is_active(window_);
  return focused_;
}

std::expected<void, std::string> WebWindow::set_title(const std::string& title) {
  return on_ui([title](WebWindow& w) { gtk_window_set_title(w.window_, title.c_str()); });
}

std::expected<void, std::string> WebWindow::set_theme(Theme theme) {
  return on_ui([theme](WebWindow& w) {
    if (w.shell_) w.shell_->apply_theme(theme);
  });
}

std::expected<void, std::string> WebWindow::unminimize() {
  return on_ui([](WebWindow& w) { gtk_window_deiconify(w.window_); });
}

std::expected<void, std::string> WebWindow::show() {
  return on_ui([](WebWindow& w) { gtk_widget_show(GTK_WIDGET(w.window_)); });
}

std::expected<void, std::string> WebWindow::set_focus() {
  return on_ui([](WebWindow& w) { gtk_window_present(w.window_); });
}

std::expected<void, std::string> WebWindow::close() {
  // Like the user's close: the request is announced, never refused.
  return on_ui([](WebWindow& w) {
    auto keep = w.shared_from_this();
    if (w.shell_) w.shell_->emit_window_event(w, WindowEventKind::CloseRequested);
    w.destroy_now();
  });
}

std::expected<void, std::string> WebWindow::destroy() {
  return on_ui([](WebWindow& w) {
    auto keep = w.shared_from_this();
    w.destroy_now();
  });
}

std::expected<void, std::string> WebWindow::navigate(const std::string& url) {
  return on_ui([url](WebWindow& w) {
    const std::string target = w.shell_ ? w.shell_->resolve_url(url) : url;
    webkit_web_view_load_uri(w.view_.get(), target.c_str());
  });
}

std::expected<void, std::string> WebWindow::eval(const std::string& script) {
  return on_ui([script](WebWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

std::expected<void, std::string> WebWindow::print() {
  // Always posted: the dialog runs a loop of its own, which must not start
  // inside an engine signal such as a title change.
  auto run = [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->window_) return;
    guarded("print", [&] {
      auto op = GRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(self->view_.get()));
      g_signal_connect(
          op.get(), "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
            std::fprintf(stderr, "velaro: printing failed: %s\n", error ? error->message : "");
          }),
          nullptr);
      webkit_print_operation_run_dialog(op.get(), self->window_);
      // The window may have gone while its dialog ran (its dialog was answered
      // "cancel" then); the operation goes with this handle.
      if (!self->window_) return;
      // Printing goes on after the dialog; the window keeps the operation
      // until its next print or its end.
      g_object_set_data_full(G_OBJECT(self->window_), kPrintKey, op.release(), g_object_unref);
    });
  };
  if (!gate_->post(std::move(run))) return std::unexpected("the shell has shut down");
  return {};
}

void WebWindow::cookie_header(const std::string& url,
                              std::function<void(std::expected<std::string, std::string>)> done) {
  // Answers exactly once, also when the request never reaches the UI thread.
  using Header = std::expected<std::string, std::string>;
  util::Once<Header> once(std::move(done),
                          [] { return Header(std::unexpected("the shell has shut down")); });
  auto run = [weak = weak_from_this(), url, once] {
    auto self = weak.lock();
    if (!self || !self->view_) {
      once(std::unexpected("the window is closed"));
      return;
    }
    WebKitWebContext* ctx = webkit_web_view_get_context(self->view_.get());
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(ctx));
    auto holder = std::make_unique<util::Once<Header>>(once);  // released in the callback
    webkit_cookie_manager_get_cookies(
        cookies, url.c_str(), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<util::Once<Header>> holder(static_cast<util::Once<Header>*>(data));
          GRef<GError> error;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                 result, error.out());
          if (error) {
            std::string message = error->message;
            guarded("cookie query", [&] { (*holder)(std::unexpected(message)); });
            return;
          }
          std::string header;
          for (GList* l = list; l; l = l->next) {
            auto* cookie = static_cast<SoupCookie*>(l->data);
            if (!header.empty()) header += "; ";
            header += soup_cookie_get_name(cookie);
            header += '=';
            header += soup_cookie_get_value(cookie);
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          guarded("cookie query", [&] { (*holder)(std::move(header)); });
        },
        holder.release());
  };
  if (gate_->on_ui_thread() && view_) {
    run();
  } else {
    gate_->post(std::move(run));  // when dropped, Once answers
  }
}

std::optional<WindowState> WebWindow::current_state() const {
  if (!track_state_) return std::nullopt;
  return state_;
}

// ---- signal handlers ----------------------------------------------------------------

gboolean WebWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = self_of(p);
  guarded("close request", [&] {
    auto keep = self->shared_from_this();
    if (self->shell_) self->shell_->emit_window_event(*self, WindowEventKind::CloseRequested);
  });
  return FALSE;  // the window closes
}

void WebWindow::on_destroy(GtkWidget*, gpointer p) {
  guarded("window destroyed", [&] { self_of(p)->handle_destroy(); });
}

void WebWindow::zoom(int direction) {
  double level = webkit_web_view_get_zoom_level(view_.get());
  if (direction > 0) level *= kZoomStep;
  if (direction < 0) level /= kZoomStep;
  if (direction == 0) level = 1.0;
  webkit_web_view_set_zoom_level(view_.get(), std::clamp(level, kZoomMin, kZoomMax));
}

gboolean WebWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer p) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  auto* self = self_of(p);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      self->zoom(1);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      self->zoom(-1);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      self->zoom(0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean WebWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer p) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  auto* self = self_of(p);
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP) dy = -1;
  if (event->direction == GDK_SCROLL_DOWN) dy = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) dy = event->delta_y;
  if (dy < 0) self->zoom(1);
  if (dy > 0) self->zoom(-1);
  return TRUE;
}

void WebWindow::on_active_changed(GObject*, GParamSpec*, gpointer p) {
  auto* self = self_of(p);
  const bool active = self->window_ && gtk_window_is_active(self->window_);
  self->focused_ = active;
  if (active && self->shell_) {
    guarded("focus event",
            [&] { self->shell_->emit_window_event(*self, WindowEventKind::Focused); });
  }
}

void WebWindow::note_geometry() {
  if (!window_ || state_.maximized || state_.fullscreen) return;
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(window_, &w, &h);
  gtk_window_get_position(window_, &x, &y);
  const bool resized = w != state_.width || h != state_.height;
  const bool moved = x != state_.x || y != state_.y;
  state_.width = w;
  state_.height = h;
  state_.x = x;
  state_.y = y;
  if (!shell_) return;
  if (track_state_ && (resized || moved)) shell_->record_window_state(label_, state_);
  if (resized) shell_->emit_window_event(*this, WindowEventKind::Resized);
  if (moved) shell_->emit_window_event(*this, WindowEventKind::Moved);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
  guarded("window geometry", [&] { self_of(p)->note_geometry(); });
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  auto* self = self_of(p);
  guarded("window state", [&] {
    self->state_.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    self->state_.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    if (self->shell_ && self->track_state_)
      self->shell_->record_window_state(self->label_, self->state_);
  });
  return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer p) {
  auto* self = self_of(p);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    RequestSource source = self->unknown_frame(webkit_navigation_action_is_user_gesture(action));
    guarded("navigation", [&] { self->note_source(address, source); });
    if (self->shell_ && self->shell_->is_deep_link_url(address)) {
      // Judged at the response, where the engine tells the frame; a server
      // redirect cannot reach our scheme, but the engine has already named
      // the link as the view's address when the main frame is redirected.
      if (!webkit_navigation_action_is_redirect(action)) return FALSE;
      const char* shown = webkit_web_view_get_uri(self->view_.get());
      source.main_frame = shown && address == shown;
      if (*source.main_frame) source.frame_origins.clear();
      webkit_policy_decision_ignore(decision);
      (void)self->ask_navigation(address, std::move(source));
      return TRUE;
    }
    if (self->ask_navigation(address, std::move(source)) == Decision::Deny) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string address = uri ? uri : "";
    RequestSource source = self->source_of(address);
    source.main_frame = main_frame;
    if (main_frame) source.frame_origins.clear();
    if (self->shell_ && self->shell_->is_deep_link_url(address)) {
      // Nothing of ours is ever shown; the hook hears of the link once.
      webkit_policy_decision_ignore(decision);
      (void)self->ask_navigation(address, std::move(source));
      return TRUE;
    }
    guarded("navigation", [&] {
      if (!main_frame) self->note_frame_origin(page_origin(address));
      // A download that this answer becomes knows its frame.
      self->note_source(address, std::move(source));
    });
    // A page that cannot be shown is saved instead, as a browser would.
    if (!webkit_response_policy_decision_is_mime_type_supported(response) && main_frame) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  return FALSE;
}

Decision WebWindow::ask_navigation(const std::string& address, RequestSource source) {
  if (!options_.hooks.on_navigation) return Decision::Allow;
  Decision verdict = Decision::Deny;
  guarded("navigation hook", [&] {
    verdict = options_.hooks.on_navigation(*this, NavigationRequest{address, std::move(source)});
  });
  return verdict;
}

RequestSource WebWindow::unknown_frame(bool user_gesture) const {
  return RequestSource{.frame_origins = frame_origins_,
                       .document_origins = document_origins_,
                       .related_origins = related_origins(),
                       .user_gesture = user_gesture,
                       .gesture = user_gesture ? latest_input_ : 0};
}

std::vector<std::string> WebWindow::possible_origins() const {
  std::vector<std::string> all = document_origins_;
  add_origins(all, frame_origins_);
  return all;
}

// The windows on one manager are an opener and the pop-ups it made, theirs
// and so on: each may hold the others and navigate them.
std::vector<std::string> WebWindow::related_origins() const {
  std::vector<std::string> all;
  if (!shell_ || !effective_content_) return all;
  for (const auto& w : shell_->web_windows()) {
    if (w.get() == this || !w->alive() || w->effective_content() != effective_content_.get())
      continue;
    add_origins(all, w->possible_origins());
  }
  return all;
}

RequestSource WebWindow::source_of(std::string_view uri) const {
  for (auto it = recent_sources_.rbegin(); it != recent_sources_.rend(); ++it) {
    if (it->first == uri) return it->second;
  }
  return unknown_frame(false);
}

void WebWindow::note_source(std::string uri, RequestSource source) {
  if (recent_sources_.size() >= kRecentSources) recent_sources_.erase(recent_sources_.begin());
  recent_sources_.emplace_back(std::move(uri), std::move(source));
}

WebWindow::PageOrigins* WebWindow::current_record() {
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_.get()));
  if (!item) return nullptr;
  auto record = std::find_if(item_origins_.begin(), item_origins_.end(),
                             [item](const auto& r) { return r.first.get() == item; });
  if (record == item_origins_.end()) {
    if (item_origins_.size() >= kHistoryRecords) item_origins_.erase(item_origins_.begin());
    item_origins_.emplace_back(GRef<WebKitBackForwardListItem>::ref(item), PageOrigins{});
    record = std::prev(item_origins_.end());
  }
  return &record->second;
}

void WebWindow::note_frame_origin(const std::string& origin) {
  add_origin(frame_origins_, origin);
  if (auto* record = current_record()) add_origin(record->frames, origin);
}

void WebWindow::note_document_origin(const std::string& origin) {
  add_origin(document_origins_, origin);
  if (auto* record = current_record()) add_origin(record->document, origin);
}

void WebWindow::on_committed() {
  const char* uri = webkit_web_view_get_uri(view_.get());
  committed_origin_ = page_origin(uri ? uri : "");
  {
    std::lock_guard lock(mutex_);
    committed_url_ = uri ? uri : "";
  }
  // about:blank has the origin of the document that asked for it: the last
  // one, one of its frames, or the opener's that a pop-up started with.
  if (inherits_origin(uri ? uri : "")) {
    add_origins(document_origins_, frame_origins_);
  } else {
    document_origins_ = {committed_origin_};
  }
  // A document from the page cache brings its frames back without loading
  // them, and runs no script to tell its origin again.
  frame_origins_.clear();
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_.get()));
  for (const auto& [held, origins] : item_origins_) {
    if (held.get() != item) continue;
    frame_origins_ = origins.frames;
    add_origins(document_origins_, origins.document);
  }
}

GtkWidget* WebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer p) {
  auto* self = self_of(p);
  if (!self->options_.hooks.on_new_window) return nullptr;
  GtkWidget* result = nullptr;
  guarded("new-window hook", [&] {
    auto keep = self->shared_from_this();
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NewWindowRequest request{
        uri ? uri : "", {}, self->unknown_frame(webkit_navigation_action_is_user_gesture(action))};
    request.features.opener =
        std::make_shared<GtkOpener>(GRef<WebKitWebView>::ref(view), self->gate_);
    NewWindowResponse response = self->options_.hooks.on_new_window(*self, request);
    if (response.kind != NewWindowResponse::Kind::Window || !response.window) return;
    auto* popup = dynamic_cast<WebWindow*>(response.window.get());
    // The engine needs a fresh view made related to this one.
    if (!popup || !popup->alive() || popup->opener_id() != view) {
      log_failure("new-window hook", "the window given back was not built with this opener");
      return;
    }
    result = GTK_WIDGET(popup->web_view());
  });
  return result;
}

void WebWindow::on_ready_to_show(WebKitWebView* view, gpointer p) {
  auto* self = self_of(p);
  if (!self->window_) return;
  guarded("pop-up geometry", [&] {
    // The page's requested geometry is known only now; it replaces the given one.
    GdkRectangle g{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &g);
    if (g.width > 0 && g.height > 0) gtk_window_resize(self->window_, g.width, g.height);
    // WebKitGTK starts the geometry at zero and overwrites only what the page
    // gave, so a requested (0, 0) cannot be told from none here.
    if (g.x != 0 || g.y != 0) {
      gtk_window_set_position(self->window_, GTK_WIN_POS_NONE);
      gtk_window_move(self->window_, g.x, g.y);
    }
  });
  gtk_widget_show_all(GTK_WIDGET(self->window_));
}

void WebWindow::on_title(GObject*, GParamSpec*, gpointer p) {
  auto* self = self_of(p);
  if (!self->options_.hooks.on_title_changed || !self->view_) return;
  const char* title = webkit_web_view_get_title(self->view_.get());
  guarded("title hook", [&] { self->options_.hooks.on_title_changed(*self, title ? title : ""); });
}

void WebWindow::on_uri(GObject*, GParamSpec*, gpointer p) {
  auto* self = self_of(p);
  if (!self->view_) return;
  const char* uri = webkit_web_view_get_uri(self->view_.get());
  std::lock_guard lock(self->mutex_);
  self->uri_ = uri ? uri : "";
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = self_of(p);
  // A new document: calls with the last one's token are refused from now on.
  self->ipc_token_ = make_page_call_secret();
  guarded("page committed", [&] { self->on_committed(); });
}

void WebWindow::on_frame_report(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer p) {
  auto* self = self_of(p);
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  if (!self->view_ || !value || !jsc_value_is_string(value)) return;
  guarded("frame report", [&] {
    auto raw = adopt(jsc_value_to_string(value));
    auto report = read_frame_report(raw.get() ? raw.get() : "");
    if (!report) return;
    if (!report->top) {
      // Any window on this manager may hold the frame: each takes it.
      self->note_frame_origin(report->origin);
      return;
    }
    // A main frame's report names its document; the window showing it takes
    // it. About:blank stays judged by every document that may have written
    // it: its first, empty one sends no report.
    if (!inherits_origin(report->href) && report->href == self->committed_url())
      self->note_document_origin(report->origin);
  });
}

gboolean WebWindow::on_user_input(GtkWidget*, GdkEvent* event, gpointer p) {
  auto* self = self_of(p);
  const bool touch = event->type == GDK_TOUCH_BEGIN || event->type == GDK_TOUCH_UPDATE ||
                     event->type == GDK_TOUCH_END || event->type == GDK_TOUCH_CANCEL;
  // A touch is one input from its start to its end.
  if (!touch || event->type == GDK_TOUCH_BEGIN) self->latest_input_ = ++input_count;
  return FALSE;
}

gboolean WebWindow::on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer p) {
  auto* self = self_of(p);
  if (!self->shell_) return FALSE;
  guarded("page command", [&] { self->shell_->handle_ipc_message(manager, value, reply); });
  return TRUE;
}

}  // namespace velaro::platform::gtk
