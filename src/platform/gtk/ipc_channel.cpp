#include "platform/gtk/ipc_channel.h"

#include "platform/gtk/shell_schemes.h"
#include "platform/page_call.h"
#include "util/url.h"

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
// the view's key and, after the first answer, the document's token. Each call
// carries the document's own origin. __VLN_KEY__ is replaced by the key.
constexpr std::string_view kIsolatedWorldScript = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var key = '__VLN_KEY__';
  var origin = location.origin;
  var doc = document;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vlnIpc;
  var token = null;
  function back(text) { doc.dispatchEvent(new CustomEvent('vln-ipc-reply', { detail: text })); }
  function message(err) {
    return typeof err === 'string' ? err : String(err && err.message !== undefined ? err.message : err);
  }
  function byScheme(text) {
    return fetch('vlnipc://localhost/', { method: 'POST', body: key + '\n' + origin + '\n' + text, cache: 'no-store' })
      .then(function (r) {
        return r.text().then(function (t) {
          if (!r.ok) throw t;
          var given = r.headers.get('X-Vln-Token');
          if (given) token = given;
          return t;
        });
      });
  }
  function byHandler(text) {
    return h.postMessage(token + '\n' + origin + '\n' + text).then(null, function (err) {
      if (message(err) !== 'stale token') throw err;
      token = null;
      return byScheme(text);
    });
  }
  doc.addEventListener('vln-ipc-call', function (e) {
    var text = e.detail;
    if (typeof text !== 'string') return;
    var id;
    try { id = JSON.parse(text).id; } catch (_) { return; }
    function fail(err) { back(JSON.stringify({ id: id, ok: false, error: message(err) })); }
    var sent = token !== null && h ? byHandler(text) : byScheme(text);
    sent.then(function (reply) { if (typeof reply === 'string') back(reply); else fail('no reply'); }, fail);
  });
})();)JS";

void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world,
                const std::vector<std::string>& patterns) {
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  auto script = UserScriptRef::adopt(
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow.data(), nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(),
                                     nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

void respond(WebKitURISchemeRequest* request, int status, std::string body,
             const std::string& origin, const std::string& token = {}) {
  SchemeResponse response{status,
                          "text/plain; charset=utf-8",
                          {{"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}},
                          std::move(body)};
  if (!token.empty()) {
    response.headers.emplace_back(std::string(kIpcTokenHeader), token);
    response.headers.emplace_back("Access-Control-Expose-Headers", std::string(kIpcTokenHeader));
  }
  finish_scheme_request(request, response);
}

}  // namespace

std::string ipc_script_pattern(std::string_view origin) {
  auto url = util::Url::parse(origin);
  if (!url || url->hostname_view().empty()) return {};
  return url->scheme() + "://" + url->hostname() + "/*";
}

std::expected<void, std::string> install_ipc_channel(WebKitUserContentManager* manager,
                                                     const std::string& key,
                                                     const std::vector<std::string>& origins) {
  std::vector<std::string> patterns;
  for (const auto& origin : origins) {
    if (auto p = ipc_script_pattern(origin); !p.empty()) patterns.push_back(std::move(p));
  }
  // An empty allow list would mean every document.
  if (patterns.empty()) return {};
  const std::string world(kIpcWorld);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, std::string(kIpcHandler).c_str(), world.c_str())) {
    return std::unexpected("the page command handler could not be registered");
  }
  std::string isolated(kIsolatedWorldScript);
  const std::string placeholder = "__VLN_KEY__";
  isolated.replace(isolated.find(placeholder), placeholder.size(), key);
  add_script(manager, std::string(kPageWorldScript), nullptr, patterns);
  add_script(manager, isolated, world.c_str(), patterns);
  return {};
}

void answer_ipc(IpcPending& pending, const CommandReply& reply) {
  if (!pending.request && !pending.reply) return;
  std::string text;
  try {
    text = page_call_reply(pending.id, reply);
  } catch (const std::exception& e) {
    text = page_call_reply(pending.id,
                           std::unexpected(std::string("reply not serialisable: ") + e.what()));
  }
  if (pending.request) {
    respond(pending.request.get(), 200, std::move(text), pending.origin, pending.token);
    pending.request.reset();
  } else {
    auto value = GRef<JSCValue>::adopt(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
    pending.reply.reset();
  }
}

void refuse_ipc(WebKitURISchemeRequest* request, int status, const std::string& message,
                const std::string& origin) {
  respond(request, status, message, origin);
}

}  // namespace velaro::platform::gtk
