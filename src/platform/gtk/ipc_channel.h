// The page command channel: window.__VLN_IPC__.invoke(name, args) in the main
// frame of the documents that may use it. A script in the page's world hands
// each call, through DOM events on the document, to a script in an isolated
// world of the top frame; the page's scripts cannot see that world and
// sub-frames get neither script, so only the main frame can call.
//
// The isolated script's first call in a document is posted to the shell's
// private "vlnipc" scheme with the view's key: the engine names the web view
// that sent it, and a response header (which only the isolated script reads)
// gives it the token of the view's committed document. Later calls go to a
// script message handler (registered in the isolated world) with the token.
// The handler alone could not tell who called: WebKit gives a pop-up made by
// window.open its opener's user content manager, scripts and handlers. The
// wire format and its checks are shared by every backend (platform/page_call.h).
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/glib_ref.h"
#include "platform/page_call.h"
#include "platform/shell.h"

namespace velaro::platform::gtk {

inline constexpr std::string_view kIpcWorld = "velaro-ipc";
inline constexpr std::string_view kIpcScheme = "vlnipc";
inline constexpr std::string_view kIpcHandler = "vlnIpc";
// Carries a document's token to the isolated script.
inline constexpr std::string_view kIpcTokenHeader = "X-Vln-Token";
// The handler's refusal of a token that is not a current document's (a page
// back from the page cache holds the one of its first visit); the isolated
// script then asks again with the key.
inline constexpr std::string_view kStaleToken = "stale token";

using UserScriptRef = GRef<WebKitUserScript>;
using ScriptReplyRef = GRef<WebKitScriptMessageReply>;

// The engine's allow-list pattern for the documents of an origin
// ("https://host" -> "https://host/*"; it matches any port, the shell checks
// the port of each call).
std::string ipc_script_pattern(std::string_view origin);

// Registers the handler and adds the two top-frame scripts, for documents of
// the given origins only. Call before any other user script is added, so the
// interface exists when those run.
std::expected<void, std::string> install_ipc_channel(WebKitUserContentManager* manager,
                                                     const std::string& key,
                                                     const std::vector<std::string>& origins);

// Frame reports: a script in an isolated world of every frame's every
// document (but a frame's first, empty one, which WebKit gives no user
// script) tells, before the document's own scripts run, the origin the
// document really has: "null" for a sandboxed or data: frame, the parent's
// for srcdoc, none of which the engine's requests show. The messages reach
// the manager, not a view: a pop-up's reports reach every window on its
// opener's manager. A message is sent before any request the document's
// scripts make, on the same connection, so it is heard first.
inline constexpr std::string_view kFrameWorld = "velaro-frames";
inline constexpr std::string_view kFrameHandler = "vlnFrame";

std::expected<void, std::string> install_frame_reports(WebKitUserContentManager* manager);

// What one report says; nothing for a message of another form.
struct FrameReport {
  bool top = false;    // from the main frame's document
  std::string origin;  // the document's ("null" when opaque)
  std::string href;    // the main frame's document address; empty for a sub-frame
};
std::optional<FrameReport> read_frame_report(std::string_view text);

// One call waiting for its answer, by the scheme or by the handler. Answer on
// the UI thread.
struct IpcPending {
  GRef<WebKitURISchemeRequest> request;
  ScriptReplyRef reply;
  GRef<JSCContext> context;  // the answer's value is made in it
  std::string token;         // for an answer by the scheme, in its header
  std::string origin;        // the caller's, allowed to read that answer
  nlohmann::json id;
  std::string command;
};

void answer_ipc(IpcPending& pending, const CommandReply& reply);
// Refuses a call that did not pass read_page_call, by the way it came.
void refuse_ipc(IpcPending& pending, const PageCallError& error);
// Answers a post that is no call (bad key, unreadable body).
void refuse_ipc(WebKitURISchemeRequest* request, int status, const std::string& message,
                const std::string& origin = "*");

}  // namespace velaro::platform::gtk
