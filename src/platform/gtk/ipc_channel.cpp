#include "platform/gtk/ipc_channel.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/gtk/shell_schemes.h"
#include "util/json.h"

namespace velaro::platform::gtk {

namespace {

// Runs in the page's own world of the top frame only. It keeps what it needs
// from the page's globals at document start, before any page script can
// replace them.
constexpr std::string_view kPageWorldScript = R"JS((function () {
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

// Runs in the isolated world of the top frame only: the one place that knows
// the key and, after the first answer, the view's token. __VLN_KEY__ is
// replaced by the key.
constexpr std::string_view kIsolatedWorldScript = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var key = '__VLN_KEY__';
  var doc = document;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vlnIpc;
  var token = null;
  function back(text) { doc.dispatchEvent(new CustomEvent('vln-ipc-reply', { detail: text })); }
  function byScheme(text) {
    return fetch('vlnipc://localhost/', { method: 'POST', body: key + '\n' + text, cache: 'no-store' })
      .then(function (r) {
        return r.text().then(function (t) {
          if (!r.ok) throw t;
          try { var m = JSON.parse(t); if (typeof m.token === 'string') token = m.token; } catch (_) {}
          return t;
        });
      });
  }
  doc.addEventListener('vln-ipc-call', function (e) {
    var text = e.detail;
    if (typeof text !== 'string') return;
    var id;
    try { id = JSON.parse(text).id; } catch (_) { return; }
    function fail(err) {
      var message = typeof err === 'string' ? err : String(err && err.message !== undefined ? err.message : err);
      back(JSON.stringify({ id: id, ok: false, error: message }));
    }
    var sent = token !== null && h ? h.postMessage(token + '\n' + text) : byScheme(text);
    sent.then(function (reply) { if (typeof reply === 'string') back(reply); else fail('no reply'); }, fail);
  });
})();)JS";

void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  auto script = UserScriptRef::adopt(
      world
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

std::string dump(const nlohmann::json& j) {
  // Replace rather than throw on text that is not UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void respond(WebKitURISchemeRequest* request, int status, std::string body) {
  finish_scheme_request(
      request, SchemeResponse{status,
                              "text/plain; charset=utf-8",
                              {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}},
                              std::move(body)});
}

}  // namespace

std::string make_ipc_secret() {
  std::random_device device;
  std::string secret;
  for (int i = 0; i < 4; ++i) {
    std::array<char, 9> part{};
    std::snprintf(part.data(), part.size(), "%08x", static_cast<std::uint32_t>(device()));
    secret += part.data();
  }
  return secret;
}

std::expected<void, std::string> install_ipc_channel(WebKitUserContentManager* manager,
                                                     const std::string& key) {
  const std::string world(kIpcWorld);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, std::string(kIpcHandler).c_str(), world.c_str())) {
    return std::unexpected("the page command handler could not be registered");
  }
  std::string isolated(kIsolatedWorldScript);
  const std::string placeholder = "__VLN_KEY__";
  isolated.replace(isolated.find(placeholder), placeholder.size(), key);
  add_script(manager, std::string(kPageWorldScript), nullptr);
  add_script(manager, isolated, world.c_str());
  return {};
}

std::optional<IpcText> split_ipc_text(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  return IpcText{text.substr(0, newline), text.substr(newline + 1)};
}

std::expected<IpcCall, std::string> parse_ipc_call(std::string_view json) {
  // The strict reader bounds the nesting a page can send.
  auto parsed = util::parse_strict_json(json);
  if (!parsed || !parsed->is_object()) return std::unexpected("malformed page command");
  nlohmann::json& j = *parsed;
  auto id = j.find("id");
  auto cmd = j.find("cmd");
  if (id == j.end() || !id->is_number_integer() || cmd == j.end() || !cmd->is_string()) {
    return std::unexpected("malformed page command");
  }
  IpcCall call{*id, cmd->get<std::string>(), nullptr};
  if (auto args = j.find("args"); args != j.end()) call.args = std::move(*args);
  return call;
}

std::string ipc_reply_text(const nlohmann::json& id, const CommandReply& reply,
                           const std::string& token) {
  nlohmann::json out = {{"id", id}, {"ok", reply.has_value()}};
  if (!token.empty()) out["token"] = token;
  if (reply) {
    out["value"] = *reply;
  } else {
    out["error"] = reply.error();
  }
  return dump(out);
}

void answer_ipc(IpcPending& pending, const CommandReply& reply) {
  if (!pending.request && !pending.reply) return;
  std::string text;
  try {
    text = ipc_reply_text(pending.id, reply, pending.token);
  } catch (const std::exception& e) {
    text = ipc_reply_text(pending.id,
                          std::unexpected(std::string("reply not serialisable: ") + e.what()),
                          pending.token);
  }
  if (pending.request) {
    respond(pending.request.get(), 200, std::move(text));
    pending.request.reset();
  } else {
    auto value = GRef<JSCValue>::adopt(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
    pending.reply.reset();
  }
}

void refuse_ipc(WebKitURISchemeRequest* request, int status, const std::string& message) {
  respond(request, status, message);
}

}  // namespace velaro::platform::gtk
