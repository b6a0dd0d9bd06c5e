// The page command channel: window.__VLN_IPC__.invoke(name, args) in the main
// frame. A script in the page's world hands each call, through DOM events on
// the document, to a script in an isolated world of the top frame, which posts
// it to the shell's private "vlnipc" scheme with the shell's key. The page's
// scripts cannot see that world, and sub-frames get neither script, so only
// the main frame can call; the scheme request names the web view that sent it.
//
// (A script message handler would not do: WebKit gives a pop-up made by
// window.open its opener's user content controller, so a handler could not
// tell a pop-up's calls from its opener's.)
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/gtk/gobject_ref.h"
#include "platform/shell.h"

namespace velaro::platform::gtk {

inline constexpr std::string_view kIpcWorld = "velaro-ipc";
inline constexpr std::string_view kIpcScheme = "vlnipc";

struct UserScriptTraits {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
using UserScriptRef = GRef<WebKitUserScript, UserScriptTraits>;

// A fresh secret for the isolated world's posts.
std::string make_ipc_key();

// Adds the two top-frame scripts. Call before any other user script is added,
// so the interface exists when those run.
void install_ipc_channel(WebKitUserContentManager* manager, const std::string& key);

// One call as the isolated world posts it: the key, a line break, then
// {"id":n,"cmd":"name","args":{...}}.
struct IpcCall {
  nlohmann::json id;
  std::string command;
  nlohmann::json args;
};

enum class IpcRefusal { BadKey, Malformed };

// The key is checked first; a call whose arguments are no object is still a
// call (its id is known), and is answered with a rejection.
std::expected<IpcCall, IpcRefusal> parse_ipc_post(std::string_view body, std::string_view key);

// The text the isolated world hands back to the page's world for one call.
std::string ipc_reply_text(const nlohmann::json& id, const CommandReply& reply);

// One call waiting for its answer. Answer on the UI thread.
struct IpcPending {
  GRef<WebKitURISchemeRequest> request;
  nlohmann::json id;
  std::string command;
};

void answer_ipc(IpcPending& pending, const CommandReply& reply);
// Answers a post that is no call (bad key, unreadable body).
void refuse_ipc(WebKitURISchemeRequest* request, int status, const std::string& message);

}  // namespace velaro::platform::gtk
