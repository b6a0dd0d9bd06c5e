/*
 * Sets up the page command channel in a view's content manager and finishes the calls made through
 * it. For allowed origins, a page-world script gives the top frame __VLN_IPC__.invoke, which sends
 * each call as a vln-ipc-call DOM event. An isolated-world script adds the view's key and the
 * document's origin and forwards the call: first as a POST to the IPC scheme, then, once a reply
 * header has given a token, through the reply-capable message handler. Answers return as
 * vln-ipc-reply events that settle the stored promise. A separate script in every frame reports
 * each frame's origin.
 */
#include "platform/gtk/ipc_channel.h"

#include "platform/gtk/shell_schemes.h"
#include "util/url.h"

namespace velaro::platform::gtk {

namespace {

// Runs in the page's own world of the top frame only. It keeps what it needs
// from the page's globals at document start, before any page script can
// replace them; bound functions need no later look-up of Function.prototype.
// One call event is reused while no dispatch of it is running: a round trip
// then makes no DOM event and no wrapper in either world.
constexpr std::string_view kPageWorldScript = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__VLN_IPC__')) return;
  var doc = document;
  var bind = Function.prototype.bind;
  var listen = bind.call(EventTarget.prototype.addEventListener, doc);
  var fire = bind.call(EventTarget.prototype.dispatchEvent, doc);
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var P = Promise;
  // A map: ids only grow, and an object's indexed storage would keep
  // growing with them.
  var calls = new Map();
  var take = bind.call(Map.prototype.get, calls);
  var keep = bind.call(Map.prototype.set, calls);
  var drop = bind.call(Map.prototype.delete, calls);
  var next = 1;
  var event = new Custom('vln-ipc-call', { detail: null });
  var init = bind.call(Custom.prototype.initCustomEvent, event);
  var firing = false;
  listen('vln-ipc-reply', function (e) {
    var m;
    try { m = parse(e.detail); } catch (_) { return; }
    var c = m && take(m.id);
    if (!c) return;
    drop(m.id);
    if (m.ok) c[0](m.value); else c[1](m.error);
  });
  function send(text) {
    if (firing) { fire(new Custom('vln-ipc-call', { detail: text })); return; }
    firing = true;
    try { init('vln-ipc-call', false, false, text); fire(event); } finally { firing = false; }
  }
  function invoke(name, args) {
    return new P(function (resolve, reject) {
      if (typeof name !== 'string') { reject('command name must be a string'); return; }
      var id = next++;
      var text;
      try { text = stringify({ id: id, cmd: name, args: args === undefined ? {} : args }); }
      catch (e) { reject(String(e && e.message !== undefined ? e.message : e)); return; }
      keep(id, [resolve, reject]);
      send(text);
    });
  }
  Object.defineProperty(window, '__VLN_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false, writable: false, configurable: false
  });
})();)JS";

// Runs in the isolated world of the top frame only: the one place that knows
// the view's key and, after the first answer, the document's token. Each call
// carries the document's own origin. __VLN_CHANNEL__ is replaced by the key
// and the channel's names.
// The id is read from the head the page's script writes ({"id":n,...}); the
// shell checks the whole call.
constexpr std::string_view kIsolatedWorldScript = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var channel = __VLN_CHANNEL__;
  var origin = location.origin;
  var doc = document;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[channel.handler];
  var token = null;
  var head = origin + '\n';
  var lead = null;  // token + '\n' + head, made once per token
  var event = new CustomEvent('vln-ipc-reply', { detail: null });
  var replying = false;
  function back(text) {
    if (replying) { doc.dispatchEvent(new CustomEvent('vln-ipc-reply', { detail: text })); return; }
    replying = true;
    try { event.initCustomEvent('vln-ipc-reply', false, false, text); doc.dispatchEvent(event); }
    finally { replying = false; }
  }
  function message(err) {
    return typeof err === 'string' ? err : String(err && err.message !== undefined ? err.message : err);
  }
  function fail(id, err) { back(JSON.stringify({ id: id, ok: false, error: message(err) })); }
  function answer(id, reply) { if (typeof reply === 'string') back(reply); else fail(id, 'no reply'); }
  function byScheme(id, text) {
    fetch(channel.scheme + '://localhost/', { method: 'POST', body: channel.key + '\n' + head + text, cache: 'no-store' })
      .then(function (r) {
        return r.text().then(function (t) {
          if (!r.ok) throw t;
          var given = r.headers.get(channel.header);
          if (given) { token = given; lead = token + '\n' + head; }
          return t;
        });
      })
      .then(function (reply) { answer(id, reply); }, function (err) { fail(id, err); });
  }
  function byHandler(id, text) {
    h.postMessage(lead + text).then(function (reply) { answer(id, reply); }, function (err) {
      if (message(err) !== channel.stale) { fail(id, err); return; }
      token = null;
      lead = null;
      byScheme(id, text);
    });
  }
  doc.addEventListener('vln-ipc-call', function (e) {
    var text = e.detail;
    if (typeof text !== 'string' || text.lastIndexOf('{"id":', 0) !== 0) return;
    var id = +text.slice(6, text.indexOf(',', 6));
    if (!(id > 0) || id !== Math.floor(id)) return;
    if (token !== null && h) byHandler(id, text); else byScheme(id, text);
  });
})();)JS";

// Every frame, every document but a frame's first empty one. A frame with
// the sandbox flag and without allow-scripts runs no user script either; it
// cannot act but by the user's click.
constexpr std::string_view kFrameReportScript = R"JS((function () {
  'use strict';
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__VLN_HANDLER__;
  if (!h) return;
  var top = window.top === window;
  // The document's own origin; location's is its address's, which a sandbox does not change.
  var origin = String(typeof window.origin === 'string' ? window.origin : location.origin);
  try { h.postMessage(JSON.stringify({ top: top, origin: origin, href: top ? location.href : '' })); }
  catch (e) {}
})();)JS";

// Adds one top-frame script run at document start. It runs in the page's world when `world` is
// null, otherwise in that named world, and only in documents matching `patterns`.
void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world,
                const std::vector<std::string>& patterns) {
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  // WebKit reads the allow list as a null-terminated array of pointers into `patterns`, which
  // outlives the call.
  allow.push_back(nullptr);
  // adopt takes the new script's reference; the manager keeps its own once the script is added,
  // and ours drops on return.
  auto script = UserScriptRef::adopt(
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow.data(), nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(),
                                     nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

// Answers a scheme request with plain text that the calling origin may read and nothing may cache.
void respond(WebKitURISchemeRequest* request, int status, std::string body,
             const std::string& origin, const std::string& token = {}) {
  SchemeResponse response{status,
                          "text/plain; charset=utf-8",
                          {{"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}},
                          std::move(body)};
  // A token rides in its own header, and the expose header makes it readable to the isolated
  // script's fetch, which keeps it for later calls by the handler.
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
    // Origins that yield no pattern are dropped without an error.
    if (auto p = ipc_script_pattern(origin); !p.empty()) patterns.push_back(std::move(p));
  }
  // An empty allow list would mean every document.
  if (patterns.empty()) return {};
  const std::string world(kIpcWorld);
  // The handler is registered in the isolated world, so only that world's script sees it. A failed
  // registration returns before any script is added.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, std::string(kIpcHandler).c_str(), world.c_str())) {
    return std::unexpected("the page command handler could not be registered");
  }
  // What the isolated script reads as `channel`: the key it puts before scheme calls, the scheme
  // to POST to, the handler's name, the token header, and the error text that marks a stale token.
  const nlohmann::json channel = {{"key", key},
                                  {"scheme", kIpcScheme},
                                  {"handler", kIpcHandler},
                                  {"header", kIpcTokenHeader},
                                  {"stale", kStaleToken}};
  std::string isolated(kIsolatedWorldScript);
  const std::string_view placeholder = "__VLN_CHANNEL__";
  // dump() gives a JSON object literal, which stands as valid JavaScript in place of the
  // placeholder. The placeholder is in the constant, so find always locates it.
  isolated.replace(isolated.find(placeholder), placeholder.size(), channel.dump());
  // Both scripts get the same patterns, so a matching document runs both and any other runs
  // neither.
  add_script(manager, std::string(kPageWorldScript), nullptr, patterns);
  add_script(manager, isolated, world.c_str(), patterns);
  return {};
}

// Registers the frame report handler in its own world and injects the report script there for
// every frame, with no allow list. Each frame then posts whether it is the top one, its origin
// and, for the top frame, its address.
std::expected<void, std::string> install_frame_reports(WebKitUserContentManager* manager) {
  const std::string world(kFrameWorld);
  const std::string handler(kFrameHandler);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          manager, handler.c_str(), world.c_str())) {
    return std::unexpected("the frame report handler could not be registered");
  }
  std::string source(kFrameReportScript);
  const std::string_view placeholder = "__VLN_HANDLER__";
  // The name replaces a dotted property access in the script, so it has to be a plain identifier.
  source.replace(source.find(placeholder), placeholder.size(), handler);
  auto script = UserScriptRef::adopt(webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  return {};
}

// Parsing runs without exceptions, so bad JSON yields a discarded value that fails the object
// check. Anything lacking a boolean top and string origin and href gives nothing.
std::optional<FrameReport> read_frame_report(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto top = json.find("top");
  const auto origin = json.find("origin");
  const auto href = json.find("href");
  if (top == json.end() || !top->is_boolean() || origin == json.end() || !origin->is_string() ||
      href == json.end() || !href->is_string())
    return std::nullopt;
  return FrameReport{top->get<bool>(), origin->get<std::string>(), href->get<std::string>()};
}

// Answers a pending call by the path it came on: a 200 response to the scheme request, or a string
// value for the message reply. Each path is reset once used, so a second answer, or one after
// refuse_ipc, does nothing.
void answer_ipc(IpcPending& pending, const CommandReply& reply) {
  if (!pending.request && !pending.reply) return;
  std::string text;
  // A reply that cannot be serialised becomes an error reply for the same id, so the page's
  // promise still settles.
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
    // The string is made in the pending call's JavaScript context and becomes the value the
    // isolated script's postMessage promise resolves with.
    auto value = GRef<JSCValue>::adopt(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
    pending.reply.reset();
  }
}

void refuse_ipc(IpcPending& pending, const PageCallError& error) {
  if (pending.request) {
    // A malformed call gets 400 and any other refusal 403. The isolated script's fetch then throws
    // the body text, which fails the page's call with that message.
    const int status = error.kind == PageCallRefusal::Malformed ? 400 : 403;
    respond(pending.request.get(), status, error.message, pending.origin);
    pending.request.reset();
  } else if (pending.reply) {
    // The message becomes the postMessage rejection. If it equals the stale-token text, the
    // isolated script drops its token and retries the call by the scheme.
    webkit_script_message_reply_return_error_message(pending.reply.get(), error.message.c_str());
    pending.reply.reset();
  }
}

// For a scheme request that has no pending call: answers it with the given status and no token
// header.
void refuse_ipc(WebKitURISchemeRequest* request, int status, const std::string& message,
                const std::string& origin) {
  respond(request, status, message, origin);
}

}  // namespace velaro::platform::gtk
