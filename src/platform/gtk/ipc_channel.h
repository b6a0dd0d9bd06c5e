// The page command channel: window.__VLN_IPC__.invoke(name, args) in the main
// frame. A script in the page's world hands each call, through DOM events on
// the document, to a script in an isolated world of the top frame; the page's
// scripts cannot see that world and sub-frames get neither script, so only
// the main frame can call.
//
// The isolated script's first call in a document is posted to the shell's
// private "vlnipc" scheme with the shell's key: the engine names the web view
// that sent it, and the answer carries that view's token. Later calls go to a
// script message handler (registered in the isolated world) with the token.
// The handler alone could not tell who called: WebKit gives a pop-up made by
// window.open its opener's user content manager, scripts and handlers.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/gobject_ref.h"
#include "platform/shell.h"

namespace velaro::platform::gtk {

inline constexpr std::string_view kIpcWorld = "velaro-ipc";
inline constexpr std::string_view kIpcScheme = "vlnipc";
inline constexpr std::string_view kIpcHandler = "vlnIpc";

struct UserScriptTraits {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
using UserScriptRef = GRef<WebKitUserScript, UserScriptTraits>;

struct ScriptReplyTraits {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
using ScriptReplyRef = GRef<WebKitScriptMessageReply, ScriptReplyTraits>;

// A fresh secret: the shell's key, a view's token.
std::string make_ipc_secret();

// Registers the handler and adds the two top-frame scripts. Call before any
// other user script is added, so the interface exists when those run.
std::expected<void, std::string> install_ipc_channel(WebKitUserContentManager* manager,
                                                     const std::string& key);

// What the isolated world sends: a secret (the key on the scheme, the token to
// the handler), a line break, then {"id":n,"cmd":"name","args":...}.
struct IpcText {
  std::string_view secret;
  std::string_view call;
};
std::optional<IpcText> split_ipc_text(std::string_view text);

struct IpcCall {
  nlohmann::json id;
  std::string command;
  nlohmann::json args;  // null when absent; the shell refuses anything but an object
};
std::expected<IpcCall, std::string> parse_ipc_call(std::string_view json);

// The text the isolated world hands back to the page's world for one call;
// with a token when the call came by the scheme.
std::string ipc_reply_text(const nlohmann::json& id, const CommandReply& reply,
                           const std::string& token = {});

// One call waiting for its answer, by the scheme or by the handler. Answer on
// the UI thread.
struct IpcPending {
  GRef<WebKitURISchemeRequest> request;
  ScriptReplyRef reply;
  GRef<JSCContext> context;  // the answer's value is made in it
  std::string token;         // for an answer by the scheme
  nlohmann::json id;
  std::string command;
};

void answer_ipc(IpcPending& pending, const CommandReply& reply);
// Answers a post that is no call (bad key, unreadable body).
void refuse_ipc(WebKitURISchemeRequest* request, int status, const std::string& message);

}  // namespace velaro::platform::gtk
