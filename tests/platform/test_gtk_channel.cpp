// Application pages and the page command channel of the GTK shell.
#include <thread>

#include "support/http_test_server.h"
#include "test_gtk_support.h"

namespace velaro::gtk_test {
namespace {

using nlohmann::json;

// The page runs every channel path in one go and sends all its results in a single 'report' call,
// which the test reads from one logged invocation. It takes its ipc reference before setting
// window.__VLN_IPC__ to null, so out.kept is true only when that assignment did not replace the
// channel object.
constexpr std::string_view kChannelPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Tiếng Việt</title></head><body>
<img id="logo" src="logo.svg">
<script>
(async () => {
  const ipc = window.__VLN_IPC__;
  const out = {};
  out.echo = await ipc.invoke('echo', {a: 1, s: 'ơ'});
  try { await ipc.invoke('fail', {}); out.fail = 'resolved'; } catch (e) { out.fail = e; }
  // Arguments that are no object reach the handler as they are.
  out.notObject = [await ipc.invoke('echo', 5), await ipc.invoke('echo', null),
                   await ipc.invoke('echo', [1, 'a'])];
  out.threaded = await ipc.invoke('threaded', {});
  // Calls made while the channel's own events are on their way.
  let inCall, inReply;
  document.addEventListener('vln-ipc-call', () => { inCall = ipc.invoke('echo', {n: 2}); }, {once: true});
  document.addEventListener('vln-ipc-reply', () => { inReply = ipc.invoke('echo', {n: 3}); }, {once: true});
  const outer = await ipc.invoke('echo', {n: 1});
  out.nested = [outer, await inCall, await inReply];
  try { await ipc.invoke('dropped', {}); out.dropped = 'resolved'; } catch (e) { out.dropped = e; }
  out.missing = (await fetch('nope.js')).status;
  const r = await fetch('data.json');
  out.jsonType = r.headers.get('content-type');
  out.json = await r.json();
  const img = document.getElementById('logo');
  if (!img.complete) await new Promise(res => { img.onload = res; img.onerror = res; });
  out.logoWidth = img.naturalWidth;
  out.title = document.title;
  window.__VLN_IPC__ = null;
  out.kept = window.__VLN_IPC__ === ipc;
  await ipc.invoke('report', out);
})();
</script></body></html>)HTML";

// The SVG is 24 wide, so a naturalWidth of 24 shows that the app page's image was served and
// decoded.
constexpr std::string_view kLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><rect width="24" height="24"/></svg>)";

TEST_F(GtkShellTest, AppPageIsServedAndItsCallsAreAnsweredOrRejected) {
  add_page("/index.html", kChannelPage);
  add_page("/logo.svg", kLogo);
  add_page("/data.json", R"({"k":[1,2]})");
  std::vector<std::thread> workers;
  // Runs for every invocation: echo returns args unchanged, fail replies with an error string that
  // becomes the page's rejection value, and threaded answers from another thread.
  log_.answer = [&workers](platform::Invocation& inv) {
    if (inv.command == "echo") inv.reply(inv.args);
    if (inv.command == "fail") inv.reply(std::unexpected("không được — nope"));
    if (inv.command == "threaded") {
      // The reply is copied into the thread's lambda, so it outlives the invocation it came from.
      workers.emplace_back([reply = inv.reply] { reply(json("from a worker")); });
    }
    if (inv.command == "report") inv.reply(json(true));
    // "dropped" is never answered: its reply goes away unused.
  };
  auto shell = make_shell(base_config());
  // App pages live on a fixed host of the app scheme, and a relative page name is resolved against
  // it.
  EXPECT_EQ(shell->app_page_url("index.html"), "velaro://localhost/index.html");
  auto w = open(page("main", "index.html"));
  ASSERT_TRUE(w);

  ASSERT_TRUE(run_until([&] { return log_.has("report"); }));
  // Each thread must be joined before the vector is destroyed, because destroying a joinable
  // std::thread terminates the program.
  for (auto& t : workers) t.join();
  const json out = log_.named("report").front().args;
  EXPECT_EQ(out["echo"], json({{"a", 1}, {"s", "ơ"}}));
  EXPECT_EQ(out["fail"], "không được — nope");
  EXPECT_EQ(out["notObject"], json::parse(R"([5,null,[1,"a"]])"));
  EXPECT_EQ(out["threaded"], "from a worker");
  // The calls started inside the channel's own call and reply event listeners are answered too,
  // each with its own arguments.
  EXPECT_EQ(out["nested"], json::parse(R"([{"n":1},{"n":2},{"n":3}])"));
  // An invocation whose reply is dropped without being called rejects the page's promise with a
  // message that names the command.
  EXPECT_EQ(out["dropped"], "command dropped got no reply");
  EXPECT_EQ(out["missing"], 404);
  EXPECT_EQ(out["jsonType"], "application/json");
  EXPECT_EQ(out["json"], json({{"k", {1, 2}}}));
  EXPECT_EQ(out["logoWidth"], 24);
  EXPECT_EQ(out["title"], "Tiếng Việt");
  EXPECT_EQ(out["kept"], true);

  // Seven echo calls: one with an object, three with non-object arguments, the outer nested call
  // and the two started from the event listeners.
  EXPECT_EQ(log_.named("echo").size(), 7u);
  // Every logged call, of any command, carries the window's label and the address of the committed
  // page.
  for (const auto& call : log_.calls) {
    EXPECT_EQ(call.label, "main");
    EXPECT_EQ(call.page_url, "velaro://localhost/index.html");
  }
}

TEST_F(GtkShellTest, CallsWithoutACommandHandlerAreRejected) {
  add_page("/index.html", R"(<script>
    window.__VLN_IPC__.invoke('info', {}).then(() => { document.title = 'resolved'; },
                                              e => { document.title = 'rejected: ' + e; });
  </script>)");
  auto config = base_config();
  // With no invoke handler in the config, the shell rejects each call itself, and the page puts
  // the message in its title.
  config.on_invoke = nullptr;
  std::string title;
  auto shell = make_shell(std::move(config));
  auto options = page("main", "index.html");
  options.hooks.on_title_changed = [&](platform::Window&, const std::string& t) { title = t; };
  ASSERT_TRUE(open(std::move(options)));
  // The wait accepts either outcome, so a wrong outcome fails the exact check below instead of
  // timing out.
  ASSERT_TRUE(run_until([&] { return title.starts_with("re"); }));
  EXPECT_EQ(title, "rejected: no command handler");
}

TEST_F(GtkShellTest, AnswerToAPageThatHasGoneIsHarmless) {
  add_page("/index.html", "<script>window.__VLN_IPC__.invoke('hold', {});</script>");
  add_page("/next.html", "<script>window.__VLN_IPC__.invoke('arrived', {});</script>");
  // Keeps the first page's reply past a navigation, so it can be called after that document is
  // gone.
  std::function<void(platform::CommandReply)> held;
  log_.answer = [&held](platform::Invocation& inv) {
    if (inv.command == "hold") {
      held = inv.reply;
    } else {
      inv.reply(json(true));
    }
  };
  auto shell = make_shell(base_config());
  auto w = open(page("main", "index.html"));
  ASSERT_TRUE(run_until([&] { return bool(held); }));
  ASSERT_TRUE(w->navigate("next.html"));
  ASSERT_TRUE(run_until([&] { return log_.has("arrived"); }));
  EXPECT_EQ(log_.named("arrived").front().page_url, "velaro://localhost/next.html");

  // Answering the gone document, even twice, must leave the new page working: its later call is
  // still received and logged.
  held(json("late"));
  held(json("twice"));
  ASSERT_TRUE(w->eval("window.__VLN_IPC__.invoke('still here', {})"));
  EXPECT_TRUE(run_until([&] { return log_.has("still here"); }));
}

TEST_F(GtkShellTest, SitePagesCallWithTheirOwnAddress) {
  testing::HttpTestServer server;
  // The site page asks for info and then sends the answer back with 'seen', so one logged call
  // proves a full round trip. The policy header allows only the page's own origin and inline
  // script, and the channel has to work under it.
  server.route("/desktop/",
               testing::HttpTestServer::reply(
                   200,
                   "<script>window.__VLN_IPC__.invoke('info', {}).then(v =>"
                   " window.__VLN_IPC__.invoke('seen', {v}))</script>",
                   {{"Content-Type", "text/html"},
                    {"Content-Security-Policy", "default-src 'self' 'unsafe-inline'"}}));
  log_.answer = [](platform::Invocation& inv) {
    inv.reply(json(inv.command == "info" ? "v1" : "ok"));
  };
  auto config = base_config();
  // Listing the server's origin here is what gives its documents the channel; an unlisted origin
  // gets none, as a later test shows.
  config.page_command_origins = {server.url()};
  auto shell = make_shell(std::move(config));
  ASSERT_TRUE(open(page("w1", server.url("/desktop/"))));
  ASSERT_TRUE(run_until([&] { return log_.has("seen"); }));
  const auto seen = log_.named("seen").front();
  EXPECT_EQ(seen.args["v"], "v1");
  EXPECT_EQ(seen.label, "w1");
  EXPECT_EQ(seen.page_url, server.url("/desktop/"));
  // page_origin is server.url() with no path, while page_url keeps the document's path.
  EXPECT_EQ(seen.page_origin, server.url());
}

// Each frame reports what it can reach; the top page sends the reports home.
constexpr std::string_view kFramesTop = R"HTML(<!doctype html><html><body>
<script>
const reports = {};
// The page's own world does not know the key either.
const guess = fetch('vlnipc://localhost/', {method: 'POST', body: 'guess\n{"id":1,"cmd":"forged","args":{}}'})
  .then(r => r.status, e => 'failed: ' + e);
window.addEventListener('message', async e => {
  const r = JSON.parse(e.data);
  reports[r.name] = r;
  if (reports.cross && reports.same) {
    window.__VLN_IPC__.invoke('report', {
      frames: reports,
      topGuess: await guess,
      topHandlers: typeof (window.webkit && window.webkit.messageHandlers)
    });
  }
});
</script>
<iframe src="vltest://other/frame.html"></iframe>
<iframe src="frame.html"></iframe>
</body></html>)HTML";

// The top page loads this frame twice: once from the vltest scheme, which makes it cross-origin,
// and once from the same origin. Each copy names itself by protocol, tries a forged call event and
// a POST to the channel scheme, and posts its findings to the parent as JSON.
constexpr std::string_view kFrame = R"HTML(<!doctype html><html><body><script>
(async () => {
  const name = location.protocol === 'vltest:' ? 'cross' : 'same';
  // Forged calls, on the frame's own document and straight to the scheme, must go nowhere.
  document.dispatchEvent(new CustomEvent('vln-ipc-call',
    {detail: JSON.stringify({id: 1, cmd: 'forged', args: {}})}));
  const guess = await fetch('vlnipc://localhost/',
    {method: 'POST', body: 'guess\n{"id":1,"cmd":"forged","args":{}}'}).then(r => r.status, e => 'failed');
  let parentIpc;
  try { parentIpc = typeof parent.__VLN_IPC__; } catch (e) { parentIpc = 'blocked'; }
  parent.postMessage(JSON.stringify({
    name,
    ipc: typeof window.__VLN_IPC__,
    handlers: typeof (window.webkit && window.webkit.messageHandlers),
    guess,
    parentIpc
  }), '*');
})();
</script></body></html>)HTML";

TEST_F(GtkShellTest, SubFramesCannotReachTheChannel) {
  add_page("/index.html", kFramesTop);
  add_page("/frame.html", kFrame);
  auto config = base_config();
  std::string frame = std::string(kFrame);
  // The handler captures its own copy of the frame text, so it does not refer to the test's
  // locals.
  config.schemes["vltest"] = [frame](platform::Shell&, const platform::SchemeRequest&) {
    return platform::SchemeResponse{200, "text/html; charset=utf-8", {}, frame};
  };
  auto shell = make_shell(std::move(config));
  ASSERT_TRUE(open(page("main", "index.html")));

  ASSERT_TRUE(run_until([&] { return log_.has("report"); }));
  const json out = log_.named("report").front().args;
  // A guessed key gets 403 from the channel scheme even in the top page, which does have the
  // channel.
  EXPECT_EQ(out["topGuess"], 403);
  // The raw message handlers stay hidden from the page world; only the wrapper object is exposed
  // there.
  EXPECT_EQ(out["topHandlers"], "undefined");
  for (const char* frame : {"cross", "same"}) {
    SCOPED_TRACE(frame);
    const json& r = out["frames"][frame];
    EXPECT_EQ(r["ipc"], "undefined");
    EXPECT_EQ(r["handlers"], "undefined");
    // The POST may be answered with 403 or fail outright; either way the forged call went nowhere.
    EXPECT_TRUE(r["guess"] == 403 || r["guess"] == "failed") << r["guess"];
  }
  // Only the cross-origin frame is checked for being blocked from the parent; the same-origin
  // frame's parentIpc is not checked.
  EXPECT_EQ(out["frames"]["cross"]["parentIpc"], "blocked");
  // No forged call, by event or by scheme POST, reached the answer hook.
  EXPECT_FALSE(log_.has("forged"));
}

TEST_F(GtkShellTest, PrivateSchemesAnswerWithTheHandlersResponse) {
  auto config = base_config();
  std::vector<platform::SchemeRequest> requests;
  // Records every request, serves an HTML page for /ban-in and answers any other path with 410 and
  // a plain-text body.
  config.schemes["vlprint"] = [&](platform::Shell&, const platform::SchemeRequest& r) {
    requests.push_back(r);
    if (r.path == "/ban-in") {
      return platform::SchemeResponse{
          200,
          "text/html; charset=utf-8",
          {{"Cache-Control", "no-store"}},
          "<title>Bản in</title><script>fetch('gone').then(r => { document.title = "
          "JSON.stringify({status: r.status, cache: r.headers.get('cache-control'), type: "
          "r.headers.get('content-type'), ipc: typeof window.__VLN_IPC__}); })"
          "</script>"};
    }
    return platform::SchemeResponse{410, "text/plain", {{"Cache-Control", "no-store"}}, "gone"};
  };
  auto shell = make_shell(std::move(config));
  // Private scheme URLs use the fixed localhost host followed by the given path.
  const std::string url = shell->private_scheme_url("vlprint", "ban-in");
  EXPECT_EQ(url, "vlprint://localhost/ban-in");

  std::vector<std::string> titles;
  auto options = page("print", url);
  options.hooks.on_title_changed = [&](platform::Window&, const std::string& t) {
    titles.push_back(t);
  };
  ASSERT_TRUE(open(std::move(options)));

  // The first title comes from the title element and the last from the script after fetch returns;
  // waiting for a title starting with a brace skips the first.
  ASSERT_TRUE(run_until([&] { return !titles.empty() && titles.back().starts_with("{"); }));
  EXPECT_EQ(titles.front(), "Bản in");
  const json out = json::parse(titles.back());
  // The handler's non-2xx status, its extra header and its content type all reach the page
  // unchanged.
  EXPECT_EQ(out["status"], 410);
  EXPECT_EQ(out["cache"], "no-store");
  EXPECT_EQ(out["type"], "text/plain");
  // The print scheme's documents get no channel.
  EXPECT_EQ(out["ipc"], "undefined");
  // Only a lower bound, since the engine may make more requests than the document and the fetch of
  // "gone".
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "vlprint://localhost/ban-in");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].path, "/gone");
}

}  // namespace
}  // namespace velaro::gtk_test

namespace velaro::gtk_test {
namespace {

// Runs `body` as an async function in the channel's isolated world of the
// window's main frame, with `args`; gives its result as text.
std::string in_channel_world(WebWindow& w, const std::string& body, const json& args) {
  // The callback receives its own heap copy of the shared pointer and deletes it, so the result
  // object stays valid even if the wait below gives up before the callback runs.
  auto result = std::make_shared<std::optional<std::string>>();
  auto* holder = new std::shared_ptr<std::optional<std::string>>(result);
  // Each argument becomes a string entry in a vardict, which the function body sees as a variable
  // of the same name; a non-string JSON value makes get<std::string> throw.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : args.items()) {
    g_variant_builder_add(&builder, "{sv}", name.c_str(),
                          g_variant_new_string(value.get<std::string>().c_str()));
  }
  // Length -1 lets the body be read up to its terminating NUL; the world name picks the channel's
  // isolated world instead of the page world.
  webkit_web_view_call_async_javascript_function(
      w.web_view(), body.c_str(), -1, g_variant_builder_end(&builder), "velaro-ipc", nullptr,
      nullptr,
      +[](GObject* view, GAsyncResult* res, gpointer data) {
        // Taking ownership at once frees the heap copy on every return path below.
        std::unique_ptr<std::shared_ptr<std::optional<std::string>>> out(
            static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), res, &error);
        // A failure is stored as error text, so the caller still gets a value and stops waiting.
        if (!value) {
          **out = std::string("error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
          return;
        }
        // The JS result is converted to its string form; a null conversion becomes an empty
        // string.
        char* text = jsc_value_to_string(value);
        **out = text ? text : "";
        g_free(text);
        g_object_unref(value);
      },
      holder);
  // If the wait times out, value_or gives an empty string and the caller's parse check fails.
  EXPECT_TRUE(run_until([&] { return result->has_value(); }));
  return result->value_or("");
}

TEST_F(GtkShellTest, TheTokenAndTheKeyNeverReachThePageWorld) {
  // The page listens in capture phase for both channel events on its document and records every
  // detail string it can see.
  add_page("/index.html", R"HTML(<script>
const seen = [];
for (const type of ['vln-ipc-reply', 'vln-ipc-call'])
  document.addEventListener(type, e => seen.push(String(e.detail)), true);
(async () => {
  const ipc = window.__VLN_IPC__;
  await ipc.invoke('one', {});
  await ipc.invoke('two', {});
  try { await ipc.invoke('fail', {}); } catch (e) {}
  await ipc.invoke('report', {seen});
})();
</script>)HTML");
  log_.answer = [](platform::Invocation& inv) {
    // Returning right after the error reply makes sure fail is not answered a second time by the
    // line below.
    if (inv.command == "fail") return inv.reply(std::unexpected("nope"));
    inv.reply(json("v"));
  };
  auto shell = make_shell(base_config());
  auto w = open(page("main", "index.html"));
  ASSERT_TRUE(run_until([&] { return log_.has("report"); }));
  const json out = log_.named("report").front().args;
  // Three calls and their three answers.
  ASSERT_EQ(out["seen"].size(), 6u) << out.dump();
  for (const auto& detail : out["seen"]) {
    const std::string text = detail.get<std::string>();
    // Neither the window's scheme key nor its message token appears in any event detail the page
    // world could read.
    EXPECT_EQ(text.find(w->ipc_key()), std::string::npos) << text;
    EXPECT_EQ(text.find(w->ipc_token()), std::string::npos) << text;
    const json m = json::parse(text);
    // A detail may hold only these six fields: id, cmd and args for calls, and ok, value or error
    // for replies.
    for (const auto& [name, value] : m.items()) {
      EXPECT_TRUE(name == "id" || name == "ok" || name == "value" || name == "error" ||
                  name == "cmd" || name == "args")
          << text;
    }
  }
}

TEST_F(GtkShellTest, CallsFromAnEarlierDocumentOrAnotherOriginAreRefused) {
  add_page("/index.html", "<script>window.__VLN_IPC__.invoke('first', {});</script>");
  add_page("/next.html", "<script>window.__VLN_IPC__.invoke('arrived', {});</script>");
  auto shell = make_shell(base_config());
  auto w = open(page("main", "index.html"));
  ASSERT_TRUE(run_until([&] { return log_.has("first"); }));
  // The first document's token, kept so it can be replayed after the navigation.
  const std::string earlier = w->ipc_token();
  ASSERT_TRUE(w->navigate("next.html"));
  ASSERT_TRUE(run_until([&] { return log_.has("arrived"); }));
  // Navigation gives the new document a fresh token.
  ASSERT_NE(w->ipc_token(), earlier);
  EXPECT_EQ(w->committed_origin(), "velaro://localhost");

  // Runs in the channel's world, where the message handler and the key can be reached, and tries
  // both paths. One posts messages with a token and an origin; the other POSTs to the channel
  // scheme with a key and an origin. Each body is the token or key, then the origin, then the call
  // JSON, separated by newlines.
  const std::string out =
      in_channel_world(*w, R"JS(
const h = window.webkit.messageHandlers.vlnIpc;
const call = cmd => JSON.stringify({id: 1, cmd, args: {}});
const text = e => typeof e === 'string' ? e : (e && e.message !== undefined ? e.message : String(e));
async function post(t, o, cmd) {
  try { return 'answered ' + await h.postMessage(t + '\n' + o + '\n' + call(cmd)); }
  catch (e) { return 'refused ' + text(e); }
}
async function scheme(k, o, cmd) {
  const r = await fetch('vlnipc://localhost/', {method: 'POST', body: k + '\n' + o + '\n' + call(cmd)});
  return r.status + ' ' + await r.text();
}
return JSON.stringify({
  stale: await post(earlier, location.origin, 'forged'),
  foreign: await post(token, 'https://other.test', 'forged'),
  current: await post(token, location.origin, 'legit'),
  badKey: await scheme('guess', location.origin, 'forged'),
  keyForeign: await scheme(key, 'https://other.test', 'forged'),
  keyOk: await scheme(key, location.origin, 'legit2'),
});)JS",
                       {{"earlier", earlier}, {"token", w->ipc_token()}, {"key", w->ipc_key()}});
  // Parsing without exceptions turns non-JSON output, such as error text, into a discarded value,
  // which the is_object check reports together with out.
  const json r = json::parse(out, nullptr, false);
  ASSERT_TRUE(r.is_object()) << out;
  // A stale token and a wrong origin are refused with different messages; only the current token
  // with the page's own origin is answered.
  EXPECT_EQ(r["stale"], "refused stale token");
  EXPECT_EQ(r["foreign"], "refused wrong origin");
  EXPECT_EQ(r["current"], R"(answered {"id":1,"ok":true,"value":true})");
  // On the scheme, a wrong key gets 403, and so does the right key with another origin; the right
  // pair gets 200 and the same reply JSON as the message path.
  EXPECT_EQ(r["badKey"], "403 forbidden");
  EXPECT_EQ(r["keyForeign"], "403 wrong origin");
  EXPECT_EQ(r["keyOk"], R"(200 {"id":1,"ok":true,"value":true})");
  EXPECT_FALSE(log_.has("forged"));
  EXPECT_TRUE(log_.has("legit"));
  EXPECT_TRUE(log_.has("legit2"));
}

TEST_F(GtkShellTest, OnlyDocumentsOfTheGivenOriginsGetTheChannel) {
  testing::HttpTestServer server;
  const std::string probe = "<script>document.title = 'ipc ' + typeof window.__VLN_IPC__;</script>";
  server.route("/", testing::HttpTestServer::reply(200, probe, {{"Content-Type", "text/html"}}));
  auto config = base_config();
  config.schemes["vltest"] = [probe](platform::Shell&, const platform::SchemeRequest&) {
    return platform::SchemeResponse{200, "text/html; charset=utf-8", {}, probe};
  };
  add_page("/index.html", probe);
  auto shell = make_shell(std::move(config));
  struct Case {
    std::string url;
    const char* title;
  };
  // Only the app page gets the channel; the custom scheme and the unlisted HTTP origin both get
  // none.
  const Case cases[] = {
      {"index.html", "ipc object"},
      {"vltest://localhost/", "ipc undefined"},
      // Not among the origins given to the shell.
      {server.url("/"), "ipc undefined"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string title;
    // Each case opens its own window under a fresh label.
    auto options = page("w" + std::to_string(++n), c.url);
    options.hooks.on_title_changed = [&](platform::Window&, const std::string& t) { title = t; };
    auto w = open(std::move(options));
    EXPECT_TRUE(run_until([&] { return title.starts_with("ipc"); })) << c.url;
    EXPECT_EQ(title, c.title) << c.url;
    // The window is closed and waited on before the next case, so its title hook, which refers to
    // this iteration's local title, is not called after that variable goes out of scope.
    ASSERT_TRUE(w->close());
    run_until([&] { return !w->alive(); });
  }
}

}  // namespace
}  // namespace velaro::gtk_test
