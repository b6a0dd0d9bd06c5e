// One top-level GTK window holding one WebKit web view.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gtk/glib_ref.h"
#include "platform/gtk/shell_ui.h"
#include "platform/shell.h"
#include "platform/window_state.h"

namespace velaro::platform::gtk {

class GtkShell;

// The data key under which a web view names its WebWindow.
inline constexpr const char* kWindowDataKey = "velaro-window";

// UI thread. Answers "cancel" to every dialog on screen that belongs to
// `parent` (through its chain of transient parents), or to every dialog when
// `parent` is null: the loop that runs a dialog ends, and the dialog's owner
// (the engine's print dialog, the folder picker) does nothing further with
// a window that is going away.
void cancel_dialogs(GtkWindow* parent);

// The web view that asked for a new window; the pop-up's view is made related
// to it, so it shares its web process and session.
class GtkOpener final : public Opener {
 public:
  GtkOpener(GRef<WebKitWebView> view, std::shared_ptr<UiGate> gate)
      : view_(std::move(view)), gate_(std::move(gate)) {}
  // The program may drop its last copy on a worker.
  ~GtkOpener() override {
    gate_->release([view = std::move(view_)] {});
  }
  WebKitWebView* view() const { return view_.get(); }

 private:
  GRef<WebKitWebView> view_;
  std::shared_ptr<UiGate> gate_;
};

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Any thread; nothing of GTK is made until build().
  WebWindow(GtkShell& shell, std::shared_ptr<UiGate> gate, WindowOptions options,
            std::string first_url);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // UI thread. Makes the window and its view and loads the first page (for a
  // pop-up the opener's engine loads it).
  std::expected<void, std::string> build();
  // UI thread: the shell is going away before this window was built.
  void detach();

  std::string label() const override { return label_; }
  std::string url() const override;
  std::string committed_url() const override;
  bool is_focused() const override;
  std::expected<void, std::string> set_title(const std::string& title) override;
  std::expected<void, std::string> set_theme(Theme theme) override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> destroy() override;
  std::expected<void, std::string> navigate(const std::string& url) override;
  std::expected<void, std::string> eval(const std::string& script) override;
  std::expected<void, std::string> print() override;
  void cookie_header(const std::string& url,
                     std::function<void(std::expected<std::string, std::string>)> done) override;

  // UI thread, for the shell and the tests.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_.get(); }
  // Which view this pop-up was made related to; for identity checks only.
  const void* opener_id() const { return opener_id_; }
  // The key in the scripts this window's documents run: a pop-up's is its
  // opener's, as WebKit gives it the opener's scripts.
  const std::string& ipc_key() const { return effective_key_; }
  // The token of the committed document, renewed at each commit.
  const std::string& ipc_token() const { return ipc_token_; }
  // page_origin() of the committed document's address; empty before the first.
  const std::string& committed_origin() const { return committed_origin_; }
  // Every origin a document of this window may have: its main frame's and
  // its frames'. A pop-up takes its opener's as its first document's.
  std::vector<std::string> possible_origins() const;
  // The manager whose handler this window's pages reach: a pop-up's is its opener's.
  WebKitUserContentManager* effective_content() const { return effective_content_.get(); }
  bool alive() const { return window_ != nullptr; }
  // The hooks the window was made with (download_signals.h uses them).
  const WindowHooks& hooks() const { return options_.hooks; }
  // What is known of who asked for the address (the latest navigation to it).
  RequestSource source_of(std::string_view uri) const;
  // The state to save for this window, when its label is tracked.
  std::optional<WindowState> current_state() const;
  // Destroys the window without a close request (shell shutdown).
  void destroy_now();

 private:
  // Runs `op` on the UI thread while the window lives; fire and forget.
  std::expected<void, std::string> on_ui(std::function<void(WebWindow&)> op);

  void connect_signals();
  void apply_saved_state(const WindowState& state);
  void note_geometry();
  void zoom(int direction);
  void handle_destroy();
  // WebKitGTK names no frame at a navigation or a window request: every
  // sub-frame origin the page has held stands for the asking frame, and
  // every origin of the windows related to this one may have navigated it.
  RequestSource unknown_frame(bool user_gesture) const;
  std::vector<std::string> related_origins() const;
  // The navigation hook's verdict: Allow without a hook, Deny when it fails.
  Decision ask_navigation(const std::string& address, RequestSource source);
  void note_source(std::string uri, RequestSource source);
  void note_frame_origin(const std::string& origin);
  void note_document_origin(const std::string& origin);
  struct PageOrigins;
  // The record of the history item shown; null when there is none.
  PageOrigins* current_record();
  void on_committed();

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_ready_to_show(WebKitWebView*, gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static void on_uri(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_frame_report(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer self);

  GtkShell* shell_;  // UI thread only; null once detached
  const std::shared_ptr<UiGate> gate_;
  const std::string label_;
  WindowOptions options_;
  const std::string first_url_;
  const bool track_state_;

  GtkWindow* window_ = nullptr;  // owned by GTK's list of top-levels
  GRef<WebKitWebView> view_;
  const void* opener_id_ = nullptr;
  GRef<WebKitUserContentManager> content_;
  GRef<WebKitUserContentManager> effective_content_;
  const std::string own_key_;
  std::string effective_key_;
  std::string ipc_token_;
  std::string committed_origin_;
  WindowState state_;
  // Origins of the sub-frames the committed document has held, and those its
  // main frame's document may have; a page back from the page cache keeps
  // its record by its history item.
  std::vector<std::string> frame_origins_;
  std::vector<std::string> document_origins_;
  struct PageOrigins {
    std::vector<std::string> frames;
    std::vector<std::string> document;  // as the document itself told
  };
  std::vector<std::pair<GRef<WebKitBackForwardListItem>, PageOrigins>> item_origins_;
  // The latest input of the user in this view, numbered across the process;
  // a pop-up starts with its opener's, as the gesture that opened it is that one.
  std::uint64_t latest_input_ = 0;
  // The latest navigations, for the downloads they lead to.
  std::vector<std::pair<std::string, RequestSource>> recent_sources_;

  mutable std::mutex mutex_;
  std::string uri_;  // for readers off the UI thread
  std::string committed_url_;
  std::atomic<bool> focused_ = false;
};

}  // namespace velaro::platform::gtk
