#include "platform/gtk/ipc_channel.h"

#include <cstdio>

namespace velaro::platform::gtk {

namespace {

// Runs in the page's own world of the top frame only. It keeps what it needs
// from the page's globals at document start, before any page script can
// replace them.
constexpr const char* kPageWorldScript = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__VLN_IPC__')) return;
  var doc = document;
  var listen = EventTarget.prototype.addEventListener;
  var fire = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var P = Promise;
  var calls = Object.create(null);
  var next = 1;
  listen.call(doc, 'vln-ipc-reply', function (e) {
    var m;
    try { m = parse(e.detail); } catch (_) { return; }
    var c = m && calls[m.id];
    if (!c) return;
    delete calls[m.id];
    if (m.ok) c[0](m.value); else c[1](m.error);
  });
  function invoke(name, args) {
    return new P(function (resolve, reject) {
      if (typeof name !== 'string') { reject('command name must be a string'); return; }
      var id = next++;
      var text;
      try { text = stringify({ id: id, cmd: name, args: args === undefined ? {} : args }); }
      catch (e) { reject(String(e && e.message !== undefined ? e.message : e)); return; }
      calls[id] = [resolve, reject];
      fire.call(doc, new Custom('vln-ipc-call', { detail: text }));
    });
  }
  Object.defineProperty(window, '__VLN_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false, writable: false, configurable: false
  });
})();)JS";

// Runs in the isolated world of the top frame only: the one place that can
// reach the message handler.
constexpr const char* kIsolatedWorldScript = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vlnIpc;
  if (!h) return;
  var doc = document;
  function back(text) { doc.dispatchEvent(new CustomEvent('vln-ipc-reply', { detail: text })); }
  doc.addEventListener('vln-ipc-call', function (e) {
    var text = e.detail;
    if (typeof text !== 'string') return;
    var id;
    try { id = JSON.parse(text).id; } catch (_) { return; }
    h.postMessage(text).then(function (reply) {
      back(typeof reply === 'string' ? reply : JSON.stringify({ id: id, ok: false, error: 'no reply' }));
    }, function (err) {
      back(JSON.stringify({ id: id, ok: false, error: String(err && err.message !== undefined ? err.message : err) }));
    });
  });
})();)JS";

void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  auto script = UserScriptRef::adopt(
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

std::string dump(const nlohmann::json& j) {
  // Replace rather than throw on text that is not UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<void, std::string> install_ipc_channel(WebKitUserContentManager* manager) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kIpcHandler,
                                                                              kIpcWorld)) {
    return std::unexpected("the page command handler could not be registered");
  }
  add_script(manager, kPageWorldScript, nullptr);
  add_script(manager, kIsolatedWorldScript, kIpcWorld);
  return {};
}

std::expected<IpcCall, std::string> parse_ipc_call(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("malformed page command");
  auto id = j.find("id");
  auto cmd = j.find("cmd");
  if (id == j.end() || !id->is_number_integer() || cmd == j.end() || !cmd->is_string()) {
    return std::unexpected("malformed page command");
  }
  auto args = j.find("args");
  if (args == j.end() || !args->is_object()) {
    return std::unexpected("invalid arguments: expected a JSON object");
  }
  return IpcCall{*id, cmd->get<std::string>(), std::move(*args)};
}

std::string ipc_reply_text(const nlohmann::json& id, const CommandReply& reply) {
  nlohmann::json out = {{"id", id}, {"ok", reply.has_value()}};
  if (reply) {
    out["value"] = *reply;
  } else {
    out["error"] = reply.error();
  }
  return dump(out);
}

void answer_ipc(IpcPending& pending, const CommandReply& reply) {
  if (!pending.reply) return;
  std::string text;
  try {
    text = ipc_reply_text(pending.id, reply);
  } catch (const std::exception& e) {
    text = ipc_reply_text(pending.id, std::unexpected(std::string("reply not serialisable: ") + e.what()));
  }
  auto value = GRef<JSCValue>::adopt(jsc_value_new_string(pending.context.get(), text.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), value.get());
  pending.reply.reset();
}

}  // namespace velaro::platform::gtk
