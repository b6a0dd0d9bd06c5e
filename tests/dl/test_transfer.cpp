// The download command and its transfers against a local HTTP server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "dl/download_command.h"
#include "dl/transfer.h"
#include "dl_test_support.h"
#include "model/site.h"
#include "support/http_test_server.h"

namespace velaro::dl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::HttpTestServer;
using testing::TestConnection;
using testing::TestHeaders;
using testing::TestRequest;

// Reads the whole file in binary; a missing file gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reproduces the server's body_byte pattern, so a body the server sends can be compared whole.
std::string large_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = HttpTestServer::body_byte(i);
  return s;
}

// Sorted, so the lists compare without depending on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class TransferTest : public ::testing::Test {
 protected:
  // The 700 ms default read timeout is short so that stalled answers fail quickly in tests.
  static net::ClientOptions client_options(std::chrono::milliseconds read_timeout = 700ms) {
    net::ClientOptions options;
    options.user_agent = "VelaroTest/1.0";
    options.connect_timeout = 2s;
    options.read_timeout = read_timeout;
    return options;
  }

  // The download folder is a "Velaro" child of the temporary folder and is not created here. Tests
  // later check that starting a download creates it. manage_app_state hands the app to the shell,
  // as the command expects.
  void SetUp() override {
    auto client = net::HttpClient::build(client_options());
    ASSERT_TRUE(client.has_value());
    app = std::make_shared<model::App>();
    // The site is the test server's address; "localhost" counts as another host.
    app->site = model::make_site("127.0.0.1", server.url());
    app->http_client = *client;
    app->settings_store.default_download_dir = folder.path / "Velaro";
    manage_app_state(shell, app);
  }

  // As the program quits: the client first, so that no callback of its own
  // thread is left holding the state when the shell lets it go.
  void TearDown() override {
    if (app && app->http_client) app->http_client->shut_down();
  }

  // For answers whose time to arrive depends on the machine's load.
  void use_read_timeout(std::chrono::milliseconds read_timeout) {
    // The old client is shut down before being replaced, so its thread holds no callbacks into the
    // app.
    app->http_client->shut_down();
    auto client = net::HttpClient::build(client_options(read_timeout));
    ASSERT_TRUE(client.has_value());
    app->http_client = *client;
  }

  // The download command as the dispatcher runs it: the id, or the refusal.
  std::expected<std::string, std::string> start(const std::string& url,
                                                const std::string& name = "",
                                                const std::string& sub = "") {
    // The reply may be set from another thread, so every access goes through m. The caller pumps
    // the shell's runtime for up to 10 s until it arrives. There are three outcomes: no reply, a
    // refusal with its message, or the new entry's id.
    std::optional<platform::CommandReply> reply;
    std::mutex m;
    download(shell, app, url, name, sub, [&](platform::CommandReply r) {
      std::lock_guard lock(m);
      reply = std::move(r);
    });
    auto answered = [&] {
      std::lock_guard lock(m);
      return reply.has_value();
    };
    if (auto* threads = shell.threaded_runtime()) threads->pump_until(answered, 10s);
    std::lock_guard lock(m);
    if (!reply) return std::unexpected(std::string("no reply"));
    if (!*reply) return std::unexpected(reply->error());
    return (*reply)->get<std::string>();
  }

  // The default entry returned on failure lets the calling checks fail instead of dereferencing an
  // empty optional.
  model::DlEntry run(const std::string& url, const std::string& name = "") {
    auto id = start(url, name);
    EXPECT_TRUE(id.has_value()) << id.error();
    auto entry = testing::wait_final(shell, *app, id.value_or(""));
    EXPECT_TRUE(entry.has_value());
    EXPECT_NE(entry.value_or(model::DlEntry{}).state, model::DlState::Run) << "still running";
    return entry.value_or(model::DlEntry{});
  }

  // The notifications shown so far, once there are `n` of them or a few seconds passed.
  std::vector<platform::Notification> shown_at_least(std::size_t n) {
    // Returns whatever was shown after 5 s even if fewer than n notifications arrived; callers
    // check the count.
    shell.threaded_runtime()->pump_until([&] { return shell.notifications_shown().size() >= n; },
                                         5s);
    return shell.notifications_shown();
  }

  fs::path dl_dir() const { return folder.path / "Velaro"; }
  // The same server reached by another host name, so it is not treated as the site.
  std::string localhost_url(std::string_view path) const {
    return "http://localhost:" + std::to_string(server.port()) + std::string(path);
  }

  // Members are destroyed in reverse order: app, shell, folder, then the server last, so the
  // server outlives every transfer that uses it.
  HttpTestServer server;
  testing::TempFolder folder;
  testing::FakeShell shell{platform::ShellConfig{}, testing::FakeShell::Threads::Real};
  std::shared_ptr<model::App> app;
};

TEST_F(TransferTest, FileAnswersLandUnderTheirNameWithCountsAndNotification) {
  // A little over 3 MiB, so the body arrives and is written in many reads.
  const std::string body = large_bytes(3 * 1024 * 1024 + 17);
  server.route("/files/big.bin", HttpTestServer::reply(200, body));
  server.route("/chunked/c.txt", [](const TestRequest&, TestConnection& c) {
    c.send(testing::response_head(200, {{"Transfer-Encoding", "chunked"}}) +
           "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  });
  server.route("/cd", HttpTestServer::reply(200, "pdf",
                                            {{"Content-Disposition",
                                              "attachment; filename=ab.pdf; "
                                              "filename*=UTF-8''%E1%BA%A3nh.pdf"}}));
  struct Case {
    std::string path, name, expect_name, expect_body;
  };
  // Rows cover: a plain body, a chunked body of 5 + 6 = 11 bytes, a Content-Disposition whose
  // filename* wins over filename, and a requested name whose ":" is sanitized. The last row is an
  // address whose name is refused, so the fallback name is used.
  const Case cases[] = {
      {"/files/big.bin", "", "big.bin", body},
      {"/chunked/c.txt", "", "c.txt", "hello world"},
      {"/cd", "", "ảnh.pdf", "pdf"},
      {"/cd", "Báo:cáo.pdf", "Báo-cáo.pdf", "pdf"},
      {"/download.php", "", "tep-tai-ve", "not found"},  // a 404 path is not routed here
  };
  server.route("/download.php", HttpTestServer::reply(200, "not found"));
  for (const Case& c : cases) {
    model::DlEntry e = run(server.url(c.path), c.name);
    EXPECT_EQ(e.state, model::DlState::Done) << c.path << ": " << e.err;
    EXPECT_EQ(e.name, c.expect_name) << c.path;
    EXPECT_EQ(e.path, (dl_dir() / c.expect_name).string()) << c.path;
    // done and total must both equal the body size, for chunked answers too, where no length was
    // announced.
    EXPECT_EQ(e.done, c.expect_body.size()) << c.path;
    EXPECT_EQ(e.total, c.expect_body.size()) << c.path;
    EXPECT_TRUE(read_file(e.path) == c.expect_body) << c.path;
    EXPECT_FALSE(fs::exists(e.path + ".part")) << c.path;
  }
  // The entry turns "done" first, then the notification follows.
  const auto shown = shown_at_least(std::size(cases));
  ASSERT_EQ(shown.size(), std::size(cases));
  EXPECT_EQ(shown[0].title, "Đã tải xong");
  EXPECT_EQ(shown[0].body, "big.bin");
}

// The handler sends one 4-byte chunk and waits for release. The test polls every 5 ms, up to about
// 2 s, until done reaches 4.
TEST_F(TransferTest, TotalStaysZeroWithoutALengthAndDoneGrowsWhileStreaming) {
  std::promise<void> release;
  auto released = release.get_future().share();
  server.route("/slow.bin", [released](const TestRequest&, TestConnection& c) {
    c.send(testing::response_head(200, {{"Transfer-Encoding", "chunked"}}) + "4\r\nabcd\r\n");
    released.wait();
    c.send("2\r\nef\r\n0\r\n\r\n");
  });
  auto id = start(server.url("/slow.bin"));
  ASSERT_TRUE(id.has_value());
  std::optional<model::DlEntry> mid;
  for (int i = 0; i < 400; ++i) {
    mid = model::find_download(app->download_table, *id);
    if (mid && mid->done == 4) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->state, model::DlState::Run);
  EXPECT_EQ(mid->done, 4u);
  // With no Content-Length, total stays 0 while running; after the end it is set to the 6 bytes
  // received.
  EXPECT_EQ(mid->total, 0u);
  EXPECT_EQ(mid->name, "slow.bin");
  EXPECT_TRUE(fs::exists(dl_dir() / "slow.bin.part"));
  release.set_value();
  auto end = testing::wait_final(shell, *app, *id);
  EXPECT_EQ(end->state, model::DlState::Done);
  EXPECT_EQ(end->done, 6u);
  EXPECT_EQ(end->total, 6u);
}

// Expected: the JSON "error" field becomes the message, and HTML gets a generic message with the
// status. A 300-character message is cut to 200. An empty error stays empty, and a 200 JSON from
// the site with an error field is an error too. A windows-1252 charset, matched despite case,
// spaces and quotes, decodes byte 0xE9 as "é". No file and no notification follow.
TEST_F(TransferTest, ErrorAndJsonAnswersBecomeMessagesAndSaveNothing) {
  const std::string long_error(300, 'x');
  server.route("/json404", HttpTestServer::reply(404, R"({"error":"Không có tệp"})",
                                                 {{"Content-Type", "application/json"}}));
  server.route("/html404",
               HttpTestServer::reply(404, "<html>gone</html>", {{"Content-Type", "text/html"}}));
  server.route("/long500", HttpTestServer::reply(500, R"({"error":")" + long_error + R"("})"));
  server.route("/empty-error", HttpTestServer::reply(503, R"({"error":""})"));
  server.route("/site-error",
               HttpTestServer::reply(200, R"({"error":"Hết hạn đăng nhập"})",
                                     {{"Content-Type", "Application/JSON; charset=utf-8"}}));
  server.route("/cp1252",
               HttpTestServer::reply(
                   409, "{\"error\":\"caf\xe9\"}",
                   {{"Content-Type", "application/json; q=1; Charset = \"windows-1252\""}}));
  struct Case {
    std::string path, err;
  };
  const Case cases[] = {
      {"/json404", "Không có tệp"},         {"/html404", "Máy chủ báo lỗi 404."},
      {"/long500", std::string(200, 'x')},  {"/empty-error", ""},
      {"/site-error", "Hết hạn đăng nhập"}, {"/cp1252", "café"},
  };
  for (const Case& c : cases) {
    model::DlEntry e = run(server.url(c.path));
    EXPECT_EQ(e.state, model::DlState::Err) << c.path;
    EXPECT_EQ(e.err, c.err) << c.path;
  }
  EXPECT_TRUE(names_in(dl_dir()).empty());
  EXPECT_TRUE(shell.notifications_shown().empty());
}

// Error answers read into memory stop at the bound: past it the body counts as
// unreadable, and its transfer ends without the rest being fetched.
TEST_F(TransferTest, ErrorAnswersPastTheBoundAreNotRead) {
  // Megabytes through one test server, which may still be feeding the last answer.
  use_read_timeout(10s);
  // 256 MiB offered in 64 KiB pieces; the loop stops as soon as a send fails because the client
  // closed.
  constexpr std::size_t kOffered = 256u << 20;
  // The server's threads may outlive the test body by a little.
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  server.route("/big-error", [sent](const TestRequest&, TestConnection& c) {
    // No length announced: only reading tells how long it is.
    if (!c.send(testing::response_head(500, {{"Content-Type", "application/json"}}) +
                "{\"error\":\"x\"}"))
      return;
    const std::string piece(64 * 1024, ' ');
    for (std::size_t n = 0; n < kOffered && c.send(piece); n += piece.size()) *sent += piece.size();
  });
  // An announced length one byte past kMaxAnswerBytes is refused without reading, so only the
  // status-based message remains.
  server.route("/announced", HttpTestServer::reply(502, std::string(kMaxAnswerBytes + 1, ' ')));
  // The 13-byte JSON plus kMaxAnswerBytes - 13 spaces is exactly at the bound, which is still
  // parsed, so its "y" is shown.
  server.route("/at-bound", HttpTestServer::reply(
                                404, "{\"error\":\"y\"}" + std::string(kMaxAnswerBytes - 13, ' ')));

  model::DlEntry error = run(server.url("/big-error"));
  EXPECT_EQ(error.err, "Máy chủ báo lỗi 500.");
  // Fewer bytes sent than offered shows the client stopped reading early.
  EXPECT_LT(sent->load(), kOffered) << "the whole body was fetched";
  EXPECT_EQ(run(server.url("/announced")).err, "Máy chủ báo lỗi 502.");
  EXPECT_EQ(run(server.url("/at-bound")).err, "y");
}

// A site's JSON answer past the bound is not parsed but kept whole, streamed to
// its file, whether its length is announced or only found by reading (then what
// was read before the bound goes to the file first).
TEST_F(TransferTest, SiteJsonPastTheBoundIsSavedWhole) {
  use_read_timeout(10s);
  // The payload is 300 KiB past the bound, so the site's JSON cannot be parsed as an answer and is
  // saved instead.
  const std::string big =
      "{\"error\":\"x\",\"rows\":\"" + large_bytes(kMaxAnswerBytes + 300 * 1024) + "\"}";
  const TestHeaders json_type{{"Content-Type", "application/json"}};
  server.route("/announced", HttpTestServer::reply(200, big, json_type));
  // Sent in 100000-byte chunks, each size line in hex, so the bound is crossed in the middle of
  // reading.
  server.route("/chunked", [big](const TestRequest&, TestConnection& c) {
    if (!c.send(testing::response_head(
            200, {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}})))
      return;
    constexpr std::size_t kPiece = 100 * 1000;
    for (std::size_t at = 0; at < big.size(); at += kPiece) {
      const std::string piece = big.substr(at, kPiece);
      std::ostringstream size;
      size << std::hex << piece.size();
      if (!c.send(size.str() + "\r\n" + piece + "\r\n")) return;
    }
    c.send("0\r\n\r\n");
  });
  server.route("/at-bound",
               HttpTestServer::reply(
                   200, "{\"error\":\"y\"}" + std::string(kMaxAnswerBytes - 13, ' '), json_type));
  struct Case {
    std::string path, name, expect_name;
  };
  // The second row is numbered because the first saved "du-lieu.json"; a requested name replaces
  // that default.
  const Case cases[] = {
      {"/announced", "", "du-lieu.json"},
      {"/chunked", "", "du-lieu (1).json"},
      {"/chunked", "bang.json", "bang.json"},
  };
  for (const Case& c : cases) {
    model::DlEntry e = run(server.url(c.path), c.name);
    EXPECT_EQ(e.state, model::DlState::Done) << c.path << ": " << e.err;
    EXPECT_EQ(e.name, c.expect_name) << c.path;
    EXPECT_EQ(e.done, big.size()) << c.path;
    EXPECT_EQ(e.total, big.size()) << c.path;
    EXPECT_TRUE(read_file(e.path) == big) << c.path;
  }
  // At the bound the JSON is parsed as an error, so no fourth file appears in the list below.
  EXPECT_EQ(run(server.url("/at-bound")).err, "y");
  EXPECT_EQ(names_in(dl_dir()),
            (std::vector<std::string>{"bang.json", "du-lieu (1).json", "du-lieu.json"}));
}

// From the site, a JSON answer without an error field is saved as "du-lieu.json" and numbered on
// repeat. From another host the same answer is a plain file named after the address, with no
// extension added.
TEST_F(TransferTest, SiteJsonIsSavedAsDataFileButOtherHostsJsonIsAFile) {
  const std::string text = R"({"rows":[1,2,3]})";
  server.route("/api/export",
               HttpTestServer::reply(200, text, {{"Content-Type", "application/json"}}));

  model::DlEntry site = run(server.url("/api/export"));
  EXPECT_EQ(site.state, model::DlState::Done) << site.err;
  EXPECT_EQ(site.name, "du-lieu.json");
  EXPECT_EQ(site.done, text.size());
  EXPECT_EQ(site.total, text.size());
  EXPECT_EQ(read_file(site.path), text);

  model::DlEntry again = run(server.url("/api/export"));
  EXPECT_EQ(again.name, "du-lieu (1).json");

  model::DlEntry other = run(localhost_url("/api/export"));
  EXPECT_EQ(other.state, model::DlState::Done) << other.err;
  EXPECT_EQ(other.name, "export");
  EXPECT_EQ(read_file(other.path), text);
}

// A route that never answers hits the 700 ms read timeout; a port with no listener fails at
// connect. Each maps to its own message, and nothing is left in the folder.
TEST_F(TransferTest, FailuresBeforeTheHeadAreClassified) {
  server.route("/silent", HttpTestServer::never_answer());
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/x.bin";
  EXPECT_EQ(run(server.url("/silent")).err, "Máy chủ phản hồi quá lâu.");
  EXPECT_EQ(run(refused).err, "Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.");
  EXPECT_TRUE(names_in(dl_dir()).empty());
}

// Both routes announce 100000 bytes and deliver 5000: one closes, the other stalls past the read
// timeout. The entry keeps total from the header and done from what arrived, and the part file is
// removed.
TEST_F(TransferTest, BodyCutOffOrStalledLeavesNoPartFile) {
  server.route("/cut.bin", [](const TestRequest&, TestConnection& c) {
    c.send(testing::response_head(200, {{"Content-Length", "100000"}}) + std::string(5000, 'a'));
  });
  server.route("/stall.bin", HttpTestServer::head_then_stall(100000, 5000));
  for (const char* path : {"/cut.bin", "/stall.bin"}) {
    model::DlEntry e = run(server.url(path));
    EXPECT_EQ(e.state, model::DlState::Err) << path;
    EXPECT_TRUE(e.err.starts_with("Mất kết nối khi đang tải: ")) << e.err;
    EXPECT_GT(e.err.size(), std::string_view("Mất kết nối khi đang tải: ").size());
    EXPECT_EQ(e.total, 100000u);
    EXPECT_EQ(e.done, 5000u) << path;
  }
  EXPECT_TRUE(names_in(dl_dir()).empty());
}

TEST_F(TransferTest, NameTakenDuringTheTransferMovesToTheNextFreeName) {
  std::promise<void> taken;
  auto go = taken.get_future().share();
  // Three of the six announced bytes are sent, then the handler waits until the test has taken the
  // final name.
  server.route("/report.pdf", [go](const TestRequest&, TestConnection& c) {
    c.send(testing::response_head(200, {{"Content-Length", "6"}}) + "new");
    go.wait();
    c.send("pdf");
  });
  auto id = start(server.url("/report.pdf"));
  ASSERT_TRUE(id.has_value());
  // Waits up to about 2 s for the part file, so the final name is taken only after the transfer
  // reserved it.
  for (int i = 0; i < 400 && !fs::exists(dl_dir() / "report.pdf.part"); ++i)
    std::this_thread::sleep_for(5ms);
  std::ofstream(dl_dir() / "report.pdf") << "someone else's";
  taken.set_value();
  auto e = testing::wait_final(shell, *app, *id);
  EXPECT_EQ(e->state, model::DlState::Done) << e->err;
  EXPECT_EQ(e->name, "report (1).pdf");
  EXPECT_EQ(e->path, (dl_dir() / "report (1).pdf").string());
  EXPECT_EQ(read_file(dl_dir() / "report (1).pdf"), "newpdf");
  EXPECT_EQ(read_file(dl_dir() / "report.pdf"), "someone else's");
  // The notification reports the name the file actually got.
  EXPECT_EQ(shown_at_least(1).back().body, "report (1).pdf");
}

TEST_F(TransferTest, TwoTransfersOfOneNameAtOnceGetTwoFiles) {
  // Both heads are held until both requests are in, so both pick a name at once.
  std::atomic<int> arrived{0};
  // The route is a prefix, so both /same/1 and /same/2 arrive here. Each waits up to about 2 s for
  // the other before answering.
  server.route("/same/", [&arrived](const TestRequest& r, TestConnection& c) {
    ++arrived;
    for (int i = 0; i < 400 && arrived < 2; ++i) std::this_thread::sleep_for(5ms);
    const std::string body = "body of " + r.path;
    c.send(testing::response_head(200, {{"Content-Length", std::to_string(body.size())}}) + body);
  });
  auto a = start(server.url("/same/1"), "same.bin");
  auto b = start(server.url("/same/2"), "same.bin");
  ASSERT_TRUE(a && b);
  auto ea = testing::wait_final(shell, *app, *a);
  auto eb = testing::wait_final(shell, *app, *b);
  EXPECT_EQ(ea->state, model::DlState::Done);
  EXPECT_EQ(eb->state, model::DlState::Done);
  EXPECT_NE(ea->path, eb->path);
  EXPECT_EQ(names_in(dl_dir()), (std::vector<std::string>{"same (1).bin", "same.bin"}));
  EXPECT_EQ(read_file(ea->path), "body of /same/1");
  EXPECT_EQ(read_file(eb->path), "body of /same/2");
}

TEST_F(TransferTest, CommandChecksTheAddressAndSendsTheSiteCookieOnly) {
  server.route("/c/", HttpTestServer::reply(200, "x"));
  struct Refusal {
    std::string url, message;
  };
  // Relative, empty and non-web addresses are refused before any entry is created.
  const Refusal refusals[] = {
      {"bao-gia.pdf", "Địa chỉ tải không hợp lệ."},
      {"", "Địa chỉ tải không hợp lệ."},
      {"ftp://127.0.0.1/a", "Chỉ tải được tệp từ địa chỉ web."},
      {"file:///etc/passwd", "Chỉ tải được tệp từ địa chỉ web."},
  };
  for (const Refusal& r : refusals) {
    auto id = start(r.url);
    ASSERT_FALSE(id.has_value()) << r.url;
    EXPECT_EQ(id.error(), r.message);
  }
  EXPECT_TRUE(model::download_entries(app->download_table).empty());

  // No window at all: no cookie, the download still starts.
  EXPECT_EQ(run(server.url("/c/0")).state, model::DlState::Done);
  platform::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell.create_window(main));
  shell.fake_window("main")->cookies = "sid=7; theme=dark";
  // Whitespace around the address is trimmed. The main window's cookies go only to the site: not
  // to localhost, and not when the string is empty.
  EXPECT_EQ(run("  \n" + server.url("/c/1") + " \t").state, model::DlState::Done);
  EXPECT_EQ(run(localhost_url("/c/2")).state, model::DlState::Done);
  shell.fake_window("main")->cookies = "";
  EXPECT_EQ(run(server.url("/c/3")).state, model::DlState::Done);

  std::map<std::string, std::optional<std::string>> cookies;
  // A request with no Cookie header records nullopt, which is what the checks compare with.
  for (const TestRequest& r : server.requests()) cookies[r.path] = r.header("Cookie");
  EXPECT_EQ(cookies["/c/0"], std::nullopt);
  EXPECT_EQ(cookies["/c/1"], "sid=7; theme=dark");
  EXPECT_EQ(cookies["/c/2"], std::nullopt);
  EXPECT_EQ(cookies["/c/3"], std::nullopt);
}

TEST_F(TransferTest, CommandNamesTheEntryAndBuildsTheSubFolder) {
  std::promise<void> release;
  auto go = release.get_future().share();
  // Every answer waits for release, so each entry is still running when checked. The name, the
  // path and the sub-folder must therefore exist before any answer.
  server.route("/", [go](const TestRequest&, TestConnection& c) {
    go.wait();
    c.send(testing::response_head(404));
  });
  struct Case {
    std::string path, name, sub, shown;
    fs::path folder;
  };
  const Case cases[] = {
      {"/a/bao-gia.pdf", "", "", "bao-gia.pdf", ""},
      {"/", "", "", "Tệp tải về", ""},
      {"/get.php?id=1", "   ", "", "Tệp tải về", ""},
      {"/%20", "", "", "", ""},
      {"/x", "Ảnh.jpg", "../../Windows", "Ảnh.jpg", "Windows"},
      {"/x", "a", "a/b/c/d/e", "a", "a/b/c/d"},
  };
  for (const Case& c : cases) {
    auto id = start(server.url(c.path), c.name, c.sub);
    ASSERT_TRUE(id.has_value()) << id.error();
    auto e = model::find_download(app->download_table, *id);
    EXPECT_EQ(e->state, model::DlState::Run);
    EXPECT_EQ(e->name, c.shown) << c.path;
    // An empty expected folder means the download folder itself; a "/%20" address gives an empty
    // shown name and a path equal to that folder.
    const fs::path expected_folder = c.folder.empty() ? dl_dir() : dl_dir() / c.folder;
    EXPECT_TRUE(fs::is_directory(expected_folder)) << expected_folder;
    EXPECT_EQ(fs::path(e->path), expected_folder / c.shown) << c.path;
  }
  // Every entry is let finish before the fixture tears down.
  release.set_value();
  for (const auto& e : model::download_entries(app->download_table))
    testing::wait_final(shell, *app, e.id);
}

// A sub-folder that is a symlink leaving the download folder is refused with ENOTDIR, whichever
// separator is used. Nothing is written outside, and no entry is created.
TEST_F(TransferTest, ASubFolderThatLinksOutOfTheFolderIsRefused) {
  testing::TempFolder outside;
  fs::create_directories(dl_dir());
  fs::create_directory_symlink(outside.path, dl_dir() / "evil");
  server.route("/x", HttpTestServer::reply(200, "x"));
  for (const char* sub : {"evil", "evil/deeper", "evil\\deeper"}) {
    auto id = start(server.url("/x"), "evil.desktop", sub);
    ASSERT_FALSE(id.has_value()) << sub;
    EXPECT_EQ(id.error(), "Không tạo được thư mục tải về: Not a directory") << sub;
  }
  EXPECT_TRUE(fs::is_empty(outside.path));
  EXPECT_TRUE(model::download_entries(app->download_table).empty());
}

TEST_F(TransferTest, ALongVietnameseNameIsCutToFitTheFileSystem) {
  std::string stem;
  for (int i = 0; i < 146; ++i) stem += "ệ";  // with ".pdf": 150 characters, 442 bytes
  std::string fitted;
  for (int i = 0; i < 82; ++i) fitted += "ệ";
  server.route("/long", HttpTestServer::reply(200, "pdf"));
  // First run: 82 letters + ".pdf" (250 bytes). Second run: the name is taken, and " (1)" costs
  // two letters, so 240 bytes, or 80 letters, remain.
  for (const std::string& want : {fitted + ".pdf", fitted.substr(0, 240) + " (1).pdf"}) {
    model::DlEntry e = run(server.url("/long"), stem + ".pdf");
    EXPECT_EQ(e.state, model::DlState::Done) << e.err;
    EXPECT_EQ(e.name, want);
    EXPECT_EQ(read_file(e.path), "pdf");
  }
}

// Cases that need file systems root cannot write past: a full tmpfs and a
// read-only one, mounted in a private mount namespace by a child run of this
// very test.
TEST_F(TransferTest, FullDiskAndReadOnlyFolder) {
  // Without the variable this is the outer run. It re-executes this test in a child through
  // unshare, in a private mount namespace, where a 1 MiB tmpfs and a read-only 64 KiB tmpfs are
  // mounted. With the variable it is the inner run using those mounts.
  const char* mounts = std::getenv("VELARO_DL_TEST_MOUNTS");
  if (mounts == nullptr) {
    testing::TempFolder outer;
    const fs::path full = outer.path / "full", ro = outer.path / "ro";
    fs::create_directories(full);
    fs::create_directories(ro);
    // The running test binary, run again by the script.
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string script =
        "mount -t tmpfs -o size=1m tmpfs \"$1\" && mount -t tmpfs -o ro,size=64k tmpfs \"$2\" && "
        "VELARO_DL_TEST_MOUNTS=\"$1:$2\" exec \"$0\" "
        "--gtest_filter=TransferTest.FullDiskAndReadOnlyFolder";
    const pid_t pid = fork();
    if (pid == 0) {
      // For sh -c, "$0" is the binary and "$1" and "$2" are the two mount points.
      execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
             script.c_str(), self.c_str(), full.c_str(), ro.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Status 127 comes from a failed exec of unshare here or in the shell, so the test is skipped.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "unshare is missing";
    // Status 1 without root is taken as the namespace being unavailable; as root it counts as a
    // failure below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && geteuid() != 0) {
      GTEST_SKIP() << "needs a private mount namespace (root or user namespaces)";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the inner run failed";
    return;
  }
  const std::string both = mounts;
  // The inner run receives the two mount points joined as "full:ro".
  const fs::path full = both.substr(0, both.find(':'));
  const fs::path ro = both.substr(both.find(':') + 1);

  // Mid-way: more body follows the write that failed.
  server.route("/big.bin", HttpTestServer::large_body(4 * 1024 * 1024));
  app->settings_store.default_download_dir = full;
  model::DlEntry mid = run(server.url("/big.bin"));
  EXPECT_EQ(mid.err, "Không ghi được tệp (ổ đĩa đầy?): No space left on device");
  EXPECT_TRUE(names_in(full).empty());

  // The last chunk: a filler leaves one page, the body needs two, and the
  // second half comes last, alone.
  {
    // Writes 4 KiB blocks until the disk is full, then frees one page, so only the first half of
    // an 8192-byte body fits.
    std::ofstream filler(full / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  fs::resize_file(full / "filler", fs::file_size(full / "filler") - 4096);
  server.route("/last.bin", [](const TestRequest&, TestConnection& c) {
    c.send(testing::response_head(200, {{"Content-Length", "8192"}}) + std::string(4096, 'a'));
    std::this_thread::sleep_for(300ms);
    c.send(std::string(4096, 'b'));
  });
  // The second half fails as the last write, with a message without the full-disk hint; the part
  // file is removed and only the filler remains.
  model::DlEntry last = run(server.url("/last.bin"));
  EXPECT_EQ(last.err, "Không ghi được tệp: No space left on device");
  EXPECT_EQ(names_in(full), std::vector<std::string>{"filler"});

  // The entry shows the name, path and size the file would have had, not the address's.
  app->settings_store.default_download_dir = ro;
  server.route("/r/", HttpTestServer::reply(
                          200, "x", {{"Content-Disposition", "attachment; filename=real.txt"}}));
  // Reserving in the read-only folder fails, yet the entry shows the Content-Disposition name, its
  // path in that folder and the 1-byte total.
  model::DlEntry denied = run(server.url("/r/kept.txt"));
  EXPECT_EQ(denied.err, "Không ghi được vào thư mục tải về: Read-only file system");
  EXPECT_EQ(denied.name, "real.txt");
  EXPECT_EQ(denied.path, (ro / "real.txt").string());
  EXPECT_EQ(denied.total, 1u);
}

}  // namespace
}  // namespace velaro::dl
