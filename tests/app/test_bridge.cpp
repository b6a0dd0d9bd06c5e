/*
 * Checks the page bridge script end to end: the suite writes a Node harness and two generated
 * scripts, one for the velaro.vn hosts and one with an empty host list, to a temporary folder,
 * runs node once and parses its stdout into the shared seen JSON. The harness loads the bridge
 * into stub pages whose command interface records each call, and each Bridge test checks one
 * section of that JSON. Without node on PATH those tests skip; BridgeText only checks the
 * placeholder substitution and needs no node.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/bridge_script.h"
#include "app/dispatch.h"
#include "app/window_builder.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Stub pages for the bridge: window, document and location, with the command
// interface recorded in the page's own realm.
const char kHarness[] = R"JS('use strict';
// Runs the bridge in stub pages and prints what the pages saw as one JSON object.
const vm = require('vm');
const fs = require('fs');
const siteScript = fs.readFileSync(process.argv[2], 'utf8');
const emptyScript = fs.readFileSync(process.argv[3], 'utf8');

function page(href, readyState) {
  const win = new EventTarget();
  const doc = new EventTarget();
  const timers = [];
  const u = new URL(href);
  const g = {
    location: {href: u.href, hostname: u.hostname, protocol: u.protocol},
    document: {
      readyState,
      addEventListener: doc.addEventListener.bind(doc),
      removeEventListener: doc.removeEventListener.bind(doc),
    },
    addEventListener: win.addEventListener.bind(win),
    dispatchEvent: win.dispatchEvent.bind(win),
    setTimeout: (f) => { timers.push(f); return timers.length; },
    URL, Event,
  };
  g.window = g;
  vm.createContext(g);
  // Page-side helpers live in the page's own realm so errors compare as the page sees them.
  vm.runInContext(`
    var __calls = [];
    var __events = [];
    window.addEventListener('pywebviewready', function (e) {
      var api = window.pywebview && window.pywebview.api;
      __events.push({bubbles: e.bubbles, cancelable: e.cancelable,
                     keys: api ? Object.keys(api) : null, frozen: api ? Object.isFrozen(api) : null});
    });
    function __settle(p) {
      return p.then(function (v) { return {value: v}; }, function (e) {
        return {error: e instanceof Error ? e.message : 'not an Error: ' + String(e)};
      });
    }
    function __stub(answer) {
      window.__VLN_IPC__ = {invoke: function (name, args) {
        __calls.push([name, JSON.parse(JSON.stringify(args))]);
        return answer(name, args);
      }};
    }`, g);
  const before = Object.keys(g);
  return {
    g, before,
    run: (script) => vm.runInContext(script || siteScript, g),
    eval: (code) => vm.runInContext(code, g),
    domReady: () => { g.document.readyState = 'interactive'; doc.dispatchEvent(new Event('DOMContentLoaded')); },
    flush: () => { while (timers.length) timers.shift()(); },
    added: () => Object.keys(g).filter((k) => !before.includes(k)),
  };
}

async function main() {
  const out = {};

  // A site page still loading: the script runs twice, as a re-injection would.
  {
    const p = page('https://velaro.vn/desktop/album/view.html?id=1', 'loading');
    p.eval(`__stub(function (name) { return Promise.resolve({from: name}); })`);
    const before = p.before.concat(['__VLN_IPC__']);
    p.run(); p.run();
    out.site = {
      defined_before_ready: p.eval('typeof window.pywebview'),
      events_before_ready: p.eval('__events.length'),
    };
    p.domReady(); p.flush(); p.domReady(); p.flush();
    out.site.events = p.eval('__events');
    out.site.globals = Object.keys(p.g).filter((k) => !before.includes(k));
    out.site.marker = p.eval('window.__VLN_BRIDGE__');
    out.site.top_keys = p.eval('Object.keys(window.pywebview)');
    out.site.platform = p.eval('window.pywebview.platform');
    out.site.token = p.eval('window.pywebview.token');
    out.site.after_assign = p.eval('window.pywebview.api.info = 1; delete window.pywebview.api.notify; typeof window.pywebview.api.info + "," + typeof window.pywebview.api.notify');
    out.site.info = await p.eval('__settle(pywebview.api.info())');
    const calls = [
      `open_window('../other/page.html?x=1&y=2#h', 'Album')`,
      `open_window('', '')`,
      `open_window(undefined, 0)`,
      `open_external('https://example.com/a b')`,
      `open_external('mailto:a@velaro.vn')`,
      `open_external()`,
      `download('/files/a.zip', 'a.zip', 'Album')`,
      `download('http://[bad', 1, null)`,
      `notify()`,
      `notify('Xin chào', 5)`,
      `set_badge('12')`, `set_badge(3.7)`, `set_badge(-3)`, `set_badge(250000)`, `set_badge('abc')`,
      `set_badge()`, `set_badge('  42px')`, `set_badge(1e21)`,
      `settings_set(null)`, `settings_set('dark')`, `settings_set([1, 'a'])`,
      `settings_set({theme: 'dark'})`, `settings_set()`,
      `dl_reveal(5)`, `open_path(null)`,
      `settings_get()`, `dl_status()`, `pick_folder()`, `print()`,
    ];
    p.eval('__calls.length = 0');
    for (const c of calls) await p.eval('__settle(pywebview.api.' + c + ')');
    out.site.calls = p.eval('__calls');
    p.eval('__calls = []');
    for (const f of p.eval('Object.keys(pywebview.api)')) await p.eval('__settle(pywebview.api.' + f + '())');
    out.site.each = p.eval('__calls');
  }

  // How rejections reach the page.
  {
    const p = page('https://www.velaro.vn/', 'complete');
    p.eval(`var __boom = new Error('boom');
      __stub(function (name) {
        switch (name) {
          case 'info': return Promise.reject(__boom);
          case 'dl_status': return Promise.reject('Không tìm thấy tệp.');
          case 'pick_folder': return Promise.reject({message: 'từ chối'});
          case 'settings_get': return Promise.reject({});
          case 'print_window': return Promise.reject(null);
          case 'dl_reveal': return Promise.reject({message: ''});
          case 'open_path': throw 'sync';
        }
        return 'plain value';
      })`);
    p.run();
    out.rejections = {
      same_error: await p.eval('pywebview.api.info().catch(function (e) { return e === __boom; })'),
      dl_status: await p.eval('__settle(pywebview.api.dl_status())'),
      pick_folder: await p.eval('__settle(pywebview.api.pick_folder())'),
      settings_get: await p.eval('__settle(pywebview.api.settings_get())'),
      print: await p.eval('__settle(pywebview.api.print())'),
      dl_reveal: await p.eval('__settle(pywebview.api.dl_reveal("d1"))'),
      open_path: await p.eval('__settle(pywebview.api.open_path("x"))'),
      not_a_promise: await p.eval('__settle(pywebview.api.notify("a", "b"))'),
    };
    out.rejections.events_before_timer = p.eval('__events.length');
    p.flush();
    out.rejections.events_after_timer = p.eval('__events.length');
  }

  // No command interface yet, then one without a call function, then the real one.
  {
    const p = page('https://velaro.vn/desktop/', 'complete');
    p.run();
    const missing = await p.eval('__settle(pywebview.api.info())');
    p.eval('window.__VLN_IPC__ = {}');
    const no_invoke = await p.eval('__settle(pywebview.api.info())');
    p.eval(`__stub(function () { return Promise.resolve(7); })`);
    const later = await p.eval('__settle(pywebview.api.info())');
    out.no_ipc = {missing, no_invoke, later};
  }

  // A plain-http page of the site: no interface ever comes.
  {
    const p = page('http://velaro.vn/desktop/', 'complete');
    p.run();
    out.plain_http = {info: await p.eval('__settle(pywebview.api.info())'),
                      download: await p.eval('__settle(pywebview.api.download("/a.zip"))')};
  }

  // Pages that must see nothing.
  out.inert = {};
  for (const [name, href, script] of [
    ['boot', 'velaro://localhost/index.html', siteScript],
    ['other_host', 'https://evil.example/velaro.vn', siteScript],
    ['look_alike', 'https://velaro.vn.evil.example/', siteScript],
    ['empty_list', 'https://velaro.vn/desktop/', emptyScript],
  ]) {
    const p = page(href, 'loading');
    p.run(script);
    p.domReady(); p.flush();
    out.inert[name] = {globals: p.added(), events: p.eval('__events.length')};
  }

  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => { process.stderr.write(String(e && e.stack || e)); process.exit(1); });
)JS";

// Looks through PATH split on ':', trying "node" then "nodejs" in each directory and returning the
// first regular file found; an unset PATH gives nullopt.
std::optional<fs::path> find_node() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : {"node", "nodejs"}) {
      const fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      // Empty PATH entries are skipped, and the error_code overload keeps an unreadable directory
      // from throwing; the executable bit is not checked.
      if (!dir.empty() && fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return std::nullopt;
}

// Wraps s in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class Bridge : public ::testing::Test {
 protected:
  // Runs once before the suite; returning early leaves seen null, which SetUp turns into a skip.
  static void SetUpTestSuite() {
    auto node = find_node();
    if (!node) return;
    // tmp is declared before pipe, so pclose, which waits for node to exit, runs before the folder
    // object is destroyed.
    const velaro::testing::TempFolder tmp("velaro-bridge");
    const fs::path& dir = tmp.path;
    // Each ofstream is a temporary that flushes and closes at the end of its statement, so the
    // files are complete before node starts.
    std::ofstream(dir / "harness.js") << kHarness;
    // site.js allows two hosts; empty.js has none and backs the harness's empty_list case, where
    // nothing may appear.
    std::ofstream(dir / "site.js")
        << velaro::app::bridge_script_for({"velaro.vn", "www.velaro.vn"});
    std::ofstream(dir / "empty.js") << velaro::app::bridge_script_for({});
    // The order matches the harness, which reads the site script from argv[2] and the empty one
    // from argv[3]; each path is shell-quoted because it goes through a shell command line.
    const std::string command =
        shell_quote(node->string()) + " " + shell_quote((dir / "harness.js").string()) + " " +
        shell_quote((dir / "site.js").string()) + " " + shell_quote((dir / "empty.js").string());
    // pclose as the deleter reaps node when pipe goes out of scope; if popen fails, text stays
    // empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    if (pipe) {
      char buf[4096];
      // Reads stdout until fread returns 0; only stdout is captured, so a harness failure, which
      // writes to stderr and exits 1, leaves text empty.
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;)
        text.append(buf, n);
    }
    // Parsing with exceptions off turns empty or broken output into a discarded value instead of
    // throwing, so each test reports it through SetUp.
    seen = std::make_unique<json>(json::parse(text, nullptr, false));
  }
  static void TearDownTestSuite() { seen.reset(); }

  // A null seen means node was not found; a discarded one means node ran but printed no valid
  // JSON, which fails every Bridge test.
  void SetUp() override {
    if (!seen) GTEST_SKIP() << "node is not installed";
    ASSERT_FALSE(seen->is_discarded()) << "the harness printed no JSON";
  }

  // Parsed harness output shared by all Bridge tests, set in SetUpTestSuite and released in
  // TearDownTestSuite.
  static std::unique_ptr<json> seen;
};

std::unique_ptr<json> Bridge::seen;

// The placeholder must appear exactly once in kBridgeScript, and bridge_script_for must replace it
// with the hosts as a JSON array assigned to hosts.
TEST(BridgeText, HoldsThePlaceholderOnceAndGetsTheHosts) {
  const std::string_view text = velaro::app::kBridgeScript;
  const auto at = text.find("__VLN_HOSTS__");
  ASSERT_NE(at, std::string_view::npos);
  EXPECT_EQ(text.find("__VLN_HOSTS__", at + 1), std::string_view::npos);
  const std::string filled = velaro::app::bridge_script_for({"velaro.vn", "www.velaro.vn"});
  EXPECT_EQ(filled.find("__VLN_HOSTS__"), std::string::npos);
  EXPECT_NE(filled.find(R"(var hosts=["velaro.vn","www.velaro.vn"];)"), std::string::npos);
}

TEST_F(Bridge, SitePageGetsTheFrozenApiAndOneReadyEventAfterDomContentLoaded) {
  // The site script ran twice while the page was loading, and DOMContentLoaded plus the timers
  // fired twice; the api exists before readiness, yet exactly one non-bubbling, non-cancelable
  // ready event arrives, carrying the frozen api with its 13 functions in this order.
  const json& site = (*seen)["site"];
  EXPECT_EQ(site["defined_before_ready"], "object");
  EXPECT_EQ(site["events_before_ready"], 0);
  EXPECT_EQ(site["events"],
            json::parse(R"([{"bubbles":false,"cancelable":false,"frozen":true,"keys":[
      "info","settings_get","settings_set","open_window","open_external","open_path","notify",
      "download","dl_status","dl_reveal","pick_folder","set_badge","print"]}])"))
      << "injected twice, the event still fires once";
  // The harness counts __VLN_IPC__ as existing because its stub set it, so only the bridge's
  // marker and pywebview may be new globals.
  EXPECT_EQ(site["globals"], json::parse(R"(["__VLN_BRIDGE__","pywebview"])"));
  EXPECT_EQ(site["marker"], 1);
  EXPECT_EQ(site["top_keys"], json::parse(R"(["api","platform","token"])"));
  EXPECT_EQ(site["platform"], "velaro");
  EXPECT_EQ(site["token"], "");
  // The api is frozen, so the assignment to info and the delete of notify leave both as functions.
  EXPECT_EQ(site["after_assign"], "function,function");
  EXPECT_EQ(site["info"], json::parse(R"({"value":{"from":"info"}})"));
}

TEST_F(Bridge, ArgumentsAreCoercedAndAlwaysComplete) {
  // Entries match the harness calls in order: relative URLs resolve against the page address
  // (../other from /desktop/album/ gives /desktop/other/), an empty title becomes Velaro while 0
  // becomes "0", missing text becomes "", non-object patches become {} but arrays are kept, and
  // print() sends print_window.
  const json expected = json::parse(R"([
    ["open_window", {"url": "https://velaro.vn/desktop/other/page.html?x=1&y=2#h", "title": "Album"}],
    ["open_window", {"url": "", "title": "Velaro"}],
    ["open_window", {"url": "", "title": "0"}],
    ["open_external", {"url": "https://example.com/a%20b"}],
    ["open_external", {"url": "mailto:a@velaro.vn"}],
    ["open_external", {"url": ""}],
    ["download", {"url": "https://velaro.vn/files/a.zip", "name": "a.zip", "sub": "Album"}],
    ["download", {"url": "http://[bad", "name": "1", "sub": ""}],
    ["notify", {"title": "Velaro", "body": ""}],
    ["notify", {"title": "Xin chào", "body": "5"}],
    ["set_badge", {"n": 12}],
    ["set_badge", {"n": 3}],
    ["set_badge", {"n": 0}],
    ["set_badge", {"n": 99999}],
    ["set_badge", {"n": 0}],
    ["set_badge", {"n": 0}],
    ["set_badge", {"n": 42}],
    ["set_badge", {"n": 1}],
    ["settings_set", {"patch": {}}],
    ["settings_set", {"patch": {}}],
    ["settings_set", {"patch": [1, "a"]}],
    ["settings_set", {"patch": {"theme": "dark"}}],
    ["settings_set", {"patch": {}}],
    ["dl_reveal", {"id": "5"}],
    ["open_path", {"path": ""}],
    ["settings_get", {}],
    ["dl_status", {}],
    ["pick_folder", {}],
    ["print_window", {}]
  ])");
  // The set_badge entries show integers from 0 to 99999: '12' gives 12, 3.7 gives 3, -3 and 'abc'
  // give 0, 250000 clamps to 99999, and '  42px' gives 42.
  const json& calls = (*seen)["site"]["calls"];
  // Checking the size first keeps the indexed loop inside calls.
  ASSERT_EQ(calls.size(), expected.size()) << calls.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(calls[i], expected[i]) << i;
}

// Every function sends a command of the table with exactly the arguments the
// dispatcher reads, each of the kind it reads; together they reach every
// command a site page may call but print_html, which pages call directly.
TEST_F(Bridge, FunctionsSendWhatTheCommandTableReads) {
  using velaro::app::ArgKind;
  // each holds one call per api function, made with no arguments, so the keys sent are the
  // defaults the bridge fills in.
  const json& each = (*seen)["site"]["each"];
  ASSERT_EQ(each.size(), 13u) << each.dump();
  std::set<std::string> reached;
  for (const json& call : each) {
    const std::string name = call[0];
    const auto* command = velaro::context::find_page_command(name);
    ASSERT_NE(command, nullptr) << name;
    reached.insert(name);
    const json& args = call[1];
    std::set<std::string> sent, read;
    for (const auto& item : args.items()) sent.insert(item.key());
    // command_args lists the keys the dispatcher reads for this command; Text keys must arrive as
    // strings and I64 keys as integers, and a key that was not sent is caught by the set
    // comparison below.
    for (const auto& arg : velaro::app::command_args(command->id)) {
      const std::string key(arg.key);
      read.insert(key);
      if (!args.contains(key)) continue;
      if (arg.kind == ArgKind::Text) {
        EXPECT_TRUE(args[key].is_string()) << name << " " << key;
      }
      if (arg.kind == ArgKind::I64) {
        EXPECT_TRUE(args[key].is_number_integer()) << name << " " << key;
      }
    }
    EXPECT_EQ(sent, read) << name;
  }
  // The commands a site page may call are those not limited to the boot page, minus print_html;
  // the 13 functions must reach all of them and nothing else.
  std::set<std::string> site;
  for (const auto& c : velaro::context::kCommands) {
    if (c.callers != velaro::context::Callers::BootPage && c.name != "print_html") {
      site.insert(std::string(c.name));
    }
  }
  EXPECT_EQ(reached, site);
}

// The page was already complete, so the ready event waits for the timer: 0 events before the
// flush, 1 after.
TEST_F(Bridge, RejectionsBecomeErrorObjectsWithOneMessage) {
  // An Error rejection passes through as the same object; a string, or an object with a non-empty
  // message, becomes an Error with that text; {}, null and an empty message get the default text;
  // a synchronous throw also ends as a rejection, and a plain return value resolves.
  EXPECT_EQ((*seen)["rejections"], json::parse(R"({
    "same_error": true,
    "dl_status": {"error": "Không tìm thấy tệp."},
    "pick_folder": {"error": "từ chối"},
    "settings_get": {"error": "Lỗi không xác định"},
    "print": {"error": "Lỗi không xác định"},
    "dl_reveal": {"error": "Lỗi không xác định"},
    "open_path": {"error": "sync"},
    "not_a_promise": {"value": "plain value"},
    "events_before_timer": 0,
    "events_after_timer": 1
  })"));
}

TEST_F(Bridge, CommandInterfaceIsLookedUpAtEachCall) {
  // A missing interface, or one without invoke, gives the not-ready error, while a stub set
  // afterwards serves the next call, so the interface is read on each call.
  EXPECT_EQ((*seen)["no_ipc"], json::parse(R"({
    "missing": {"error": "Cầu nối Velaro chưa sẵn sàng."},
    "no_invoke": {"error": "Cầu nối Velaro chưa sẵn sàng."},
    "later": {"value": 7}
  })"));
  // On plain http the listed host still gets the api, but each call is rejected with the ACL
  // message naming its command.
  EXPECT_EQ((*seen)["plain_http"], json::parse(R"({
    "info": {"error": "Command info not allowed by ACL"},
    "download": {"error": "Command download not allowed by ACL"}
  })"));
}

TEST_F(Bridge, OtherPagesSeeNothing) {
  for (const char* page : {"boot", "other_host", "look_alike", "empty_list"}) {
    EXPECT_EQ((*seen)["inert"][page], json::parse(R"({"globals":[],"events":0})")) << page;
  }
}

}  // namespace
