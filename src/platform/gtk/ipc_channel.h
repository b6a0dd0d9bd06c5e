// The page command channel: window.__VLN_IPC__.invoke(name, args) in the main
// frame. The message handler lives in an isolated script world so that neither
// the page's own scripts nor any sub-frame can post to it directly; a script in
// the page's world forwards calls to it through DOM events on the document.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/gtk/gobject_ref.h"
#include "platform/shell.h"

namespace velaro::platform::gtk {

inline constexpr const char* kIpcWorld = "velaro-ipc";
inline constexpr const char* kIpcHandler = "vlnIpc";

// Registers the handler and adds the two top-frame scripts. Call before any
// other user script is added, so the interface exists when those run.
std::expected<void, std::string> install_ipc_channel(WebKitUserContentManager* manager);

// One call as the isolated world forwards it: {"id":n,"cmd":"name","args":{...}}.
struct IpcCall {
  nlohmann::json id;
  std::string command;
  nlohmann::json args;
};

std::expected<IpcCall, std::string> parse_ipc_call(std::string_view text);

// The text the isolated world hands back to the page's world for one call.
std::string ipc_reply_text(const nlohmann::json& id, const CommandReply& reply);

struct ScriptReplyTraits {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
using ScriptReplyRef = GRef<WebKitScriptMessageReply, ScriptReplyTraits>;

struct UserScriptTraits {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
using UserScriptRef = GRef<WebKitUserScript, UserScriptTraits>;

// The engine's side of one pending call. Answer on the UI thread.
struct IpcPending {
  ScriptReplyRef reply;
  GRef<JSCContext> context;  // the values of the answer are made in it
  nlohmann::json id;
  std::string command;
};

void answer_ipc(IpcPending& pending, const CommandReply& reply);

}  // namespace velaro::platform::gtk
