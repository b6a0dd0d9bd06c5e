/*
 * Runs HttpClient against a loopback test server. A client is built once with a user agent, a read
 * timeout and a per-stream buffer limit. open or open_async yields a Stream once the response head
 * has arrived, and the body is then read through read_next or read_async until an end or an error.
 * The tests cover header handling, redirects, how failures split into Connect, Timeout and Other,
 * bounded buffering while a reader lags, and how dropping a stream or calling shut_down ends
 * transfers. They also check many streams sharing one client.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "net/http_client.h"
#include "support/http_test_server.h"
#include "support/read_stream.h"

namespace velaro::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::read_body;
using testing::read_next;
using testing::TestConnection;
using testing::TestRequest;

constexpr std::string_view kAgent = "VelaroTest/1.0 (loopback)";
// 1 MiB of buffered body per stream, after which the transfer pauses.
constexpr std::size_t kLimit = 1 << 20;
// One piece from curl may land after the limit is reached.
constexpr std::size_t kSlack = 256 * 1024;

std::shared_ptr<HttpClient> make_client(std::chrono::milliseconds read_timeout = 30'000ms) {
  ClientOptions options;
  options.user_agent = std::string(kAgent);
  options.read_timeout = read_timeout;
  options.stream_buffer_limit = kLimit;
  auto client = HttpClient::build(std::move(options));
  // A failed build is reported here and yields nullptr.
  EXPECT_TRUE(client.has_value()) << client.error();
  return client.value_or(nullptr);
}

TEST(HttpClientBuild, RefusesUserAgentWithControlCharacters) {
  // The NUL case needs the explicit length, because a C string would end at the NUL; DEL (0x7f) is
  // refused as a control character too.
  const std::string bad[] = {"a\nb", "a\rb", std::string("a\0b", 3), "a\x01", "a\x7f"};
  for (const std::string& agent : bad) {
    EXPECT_FALSE(HttpClient::build({.user_agent = agent}).has_value()) << agent;
  }
  // A tab and non-ASCII UTF-8 bytes are allowed in the agent.
  for (std::string agent : {"Mozilla/5.0 (X11)\tVelaro/2", "Velaro/2 \xc3\xa1"}) {
    EXPECT_TRUE(HttpClient::build({.user_agent = agent}).has_value()) << agent;
  }
}

TEST(HttpClient, SendsItsHeadersKeepsNoCookiesAndDecodesNothing) {
  HttpTestServer server;
  server.route(
      "/first",
      HttpTestServer::reply(302, "", {{"Location", "/second"}, {"Set-Cookie", "kept=no; Path=/"}}));
  const std::string raw = "\x1f\x8b not really gzip";
  server.route("/second", HttpTestServer::reply(200, raw, {{"Content-Encoding", "gzip"}}));
  auto client = make_client();

  // The caller's Cookie header is sent on every hop of the redirect.
  auto stream = client->open({.url = server.url("/first"), .headers = {{"Cookie", "sid=7"}}});

  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  const ResponseHead& head = (*stream)->head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.final_url, server.url("/second"));
  EXPECT_EQ(read_body(**stream), raw);
  // The length is that of the raw bytes, since nothing is decompressed.
  EXPECT_EQ(head.content_length, raw.size());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const TestRequest& r : requests) {
    EXPECT_EQ(r.header("User-Agent"), kAgent);
    EXPECT_EQ(r.header("Accept"), "*/*");
    // No Accept-Encoding is sent, which matches the body being passed through undecoded.
    EXPECT_EQ(r.header("Accept-Encoding"), std::nullopt);
    // The redirect's Set-Cookie is not stored: the second request carries only the caller's
    // cookie.
    EXPECT_EQ(r.header("Cookie"), "sid=7") << r.path;
  }
  bool encoding_seen = false;
  for (const auto& [name, value] : head.headers) {
    if (name == "Content-Encoding" && value == "gzip") encoding_seen = true;
  }
  EXPECT_TRUE(encoding_seen);
}

TEST(HttpClient, ChunkedBodyHasNoContentLength) {
  HttpTestServer server;
  server.route("/chunked", [](const TestRequest&, TestConnection& c) {
    c.send(testing::response_head(200, {{"Transfer-Encoding", "chunked"}}) +
           "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  });
  auto stream = make_client()->open({.url = server.url("/chunked")});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  // With chunked transfer the size is not known in advance, so no content length is given; the
  // 5-byte and 6-byte chunks are joined into one body.
  EXPECT_EQ((*stream)->head().content_length, std::nullopt);
  EXPECT_EQ(read_body(**stream), "hello world");
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  HttpTestServer server;
  server.route("/hop/", HttpTestServer::redirect_chain("/hop/"));
  auto client = make_client();

  auto ten = client->open({.url = server.url("/hop/10")});
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  // Ten hops is the most that is followed, and final_url is where the chain ended.
  EXPECT_EQ((*ten)->head().final_url, server.url("/hop/0"));
  EXPECT_EQ(read_body(**ten), "arrived");

  auto eleven = client->open({.url = server.url("/hop/11")});
  ASSERT_FALSE(eleven.has_value());
  // Going past the redirect limit is neither a connect error nor a timeout.
  EXPECT_EQ(eleven.error().kind, ErrorKind::Other);
  EXPECT_FALSE(eleven.error().message.empty());
}

TEST(HttpClient, ClassifiesFailuresBeforeTheHead) {
  HttpTestServer server;
  server.route("/silent", HttpTestServer::never_answer());
  // A port with nothing listening makes the connection get refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  // Speaking TLS to the plain HTTP server fails in the handshake, which counts as Connect.
  const std::string plain_as_tls = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  struct Case {
    std::string name;
    Request request;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"refused", {.url = refused + "/"}, ErrorKind::Connect},
      {"tls handshake", {.url = plain_as_tls}, ErrorKind::Connect},
      {"request limit", {.url = server.url("/silent"), .timeout = 300ms}, ErrorKind::Timeout},
      {"bad address", {.url = "http://"}, ErrorKind::Other},
      {"bad header",
       {.url = server.url("/x"), .headers = {{"Cookie", "a\r\nX-Evil: 1"}}},
       ErrorKind::Other},
  };
  // One client serves every case, so a failure in one case must not spoil the next.
  auto client = make_client();
  for (const Case& c : cases) {
    auto stream = client->open(c.request);
    ASSERT_FALSE(stream.has_value()) << c.name;
    EXPECT_EQ(stream.error().kind, c.kind) << c.name << ": " << stream.error().message;
    EXPECT_FALSE(stream.error().message.empty()) << c.name;
  }
  // A header holding CR LF must be refused before any bytes reach the server.
  for (const TestRequest& r : server.requests()) EXPECT_NE(r.path, "/x") << "bad header was sent";
}

TEST(HttpClient, ReadLimitCoversTheHeadAndEachPiece) {
  HttpTestServer server;
  server.route("/silent", HttpTestServer::never_answer());
  server.route("/stall", HttpTestServer::head_then_stall(1000, 10));
  // The 300 ms limit applies both to waiting for the head and to each wait between pieces.
  auto client = make_client(300ms);

  auto silent = client->open({.url = server.url("/silent")});
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().kind, ErrorKind::Timeout);

  auto stalled = client->open({.url = server.url("/stall")});
  ASSERT_TRUE(stalled.has_value()) << stalled.error().message;
  // The stalling route announces 1000 bytes, sends 10, then goes silent.
  EXPECT_EQ((*stalled)->head().content_length, 1000u);
  auto first = read_next(**stalled);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, "abcdefghij");
  auto next = read_next(**stalled);
  // The next piece never comes, so the read limit turns the silence into a Timeout.
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind, ErrorKind::Timeout);
}

TEST(HttpClient, BodyCutShortOfItsLengthIsAnError) {
  HttpTestServer server;
  server.route("/cut", [](const TestRequest&, TestConnection& c) {
    c.send(testing::response_head(200, {{"Content-Length", "1000"}}) + "only this");
  });
  auto stream = make_client()->open({.url = server.url("/cut")});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  std::string body;
  for (;;) {
    auto piece = read_next(**stream);
    // The server sends 9 of the 1000 promised bytes and closes; this must come out as an error,
    // never as a normal end.
    if (!piece) {
      EXPECT_EQ(piece.error().kind, ErrorKind::Other);
      break;
    }
    ASSERT_TRUE(piece->has_value()) << "end reported for a short body";
    body += **piece;
  }
  EXPECT_EQ(body, "only this");
}

// A reader far behind a fast sender: the transfer pauses at the bound, and a
// pause longer than the read limit is not taken for a silent server.
TEST(HttpClient, SlowReaderKeepsBufferBounded) {
  constexpr std::size_t kBody = 64u << 20;
  HttpTestServer server;
  server.route("/big", HttpTestServer::large_body(kBody));
  // The 700 ms pause below is longer than this 200 ms read limit, so a paused transfer must not
  // count as a silent server.
  auto client = make_client(200ms);

  auto stream = client->open({.url = server.url("/big")});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_EQ((*stream)->head().content_length, kBody);
  std::this_thread::sleep_for(700ms);
  // While nobody reads, the transfer has paused instead of buffering the whole 64 MiB body.
  EXPECT_LE(client->buffer_stats().current, kLimit + kSlack);

  std::size_t offset = 0;
  for (int n = 0;; ++n) {
    auto piece = read_next(**stream);
    ASSERT_TRUE(piece.has_value()) << piece.error().message << " at " << offset;
    if (!*piece) break;
    for (char c : **piece) {
      // Each byte is compared with the server's pattern at its offset, so a lost or reordered
      // piece fails here.
      ASSERT_EQ(c, HttpTestServer::body_byte(offset)) << offset;
      ++offset;
    }
    // Sleeping every 64 pieces keeps the reader slower than the sender for the whole body.
    if (n % 64 == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(offset, kBody);
  EXPECT_LE(client->buffer_stats().peak, kLimit + kSlack);
  // Everything that was read has been released from the buffer.
  EXPECT_EQ(client->buffer_stats().current, 0u);
}

TEST(HttpClient, DroppingTheStreamEndsTheTransfer) {
  HttpTestServer server;
  std::promise<void> sender_stopped;
  server.route("/endless", [&](const TestRequest&, TestConnection& c) {
    std::string chunk(64 * 1024, 'z');
    c.send(testing::response_head(200));
    // The route keeps sending until a send fails, which happens only once the client drops the
    // connection.
    while (c.send(chunk)) {
    }
    sender_stopped.set_value();
  });
  auto client = make_client();
  auto stream = client->open({.url = server.url("/endless")});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  ASSERT_TRUE(read_next(**stream).has_value());
  // Destroying the stream must close the connection so the server's send fails and the route
  // returns.
  stream->reset();
  EXPECT_EQ(sender_stopped.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(client->buffer_stats().current, 0u);
}

// What waits on the client when the program quits returns with an error, and
// so do later calls.
TEST(HttpClient, ShutDownEndsEveryWaitAndRefusesLaterRequests) {
  HttpTestServer server;
  server.route("/silent", HttpTestServer::never_answer());
  server.route("/stalled", HttpTestServer::head_then_stall(1000, 10));
  // With a 600 s read limit, only shut_down can end the two waits below.
  auto client = make_client(600'000ms);

  auto waiting_head =
      std::async(std::launch::async, [&] { return client->open({.url = server.url("/silent")}); });
  auto stream = client->open({.url = server.url("/stalled")});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  auto waiting_body = std::async(std::launch::async, [&] {
    std::expected<std::optional<std::string>, Error> piece;
    // Reads until an error or the end of the body.
    while ((piece = read_next(**stream)) && *piece) {
    }
    return piece;
  });
  // Waits until the server has seen both requests, so the head wait and the body wait are both in
  // progress when shut_down runs.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       server.requests().size() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server.requests().size(), 2u);

  client->shut_down();

  ASSERT_EQ(waiting_head.wait_for(10s), std::future_status::ready);
  auto head = waiting_head.get();
  ASSERT_FALSE(head.has_value());
  // A pending open ends as Other.
  EXPECT_EQ(head.error().kind, ErrorKind::Other);
  ASSERT_EQ(waiting_body.wait_for(10s), std::future_status::ready);
  auto body = waiting_body.get();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message, "the HTTP client was closed");

  // After shut_down, open fails at once without reaching the server, which the final request count
  // confirms.
  auto later = client->open({.url = server.url("/silent")});
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message, "the HTTP client was closed");
  // With the network thread gone, a read is still answered.
  std::promise<std::expected<Pieces, Error>> late_read;
  (*stream)->read_async(
      [&](std::expected<Pieces, Error> got) { late_read.set_value(std::move(got)); });
  auto late = late_read.get_future();
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  auto read_after = late.get();
  ASSERT_FALSE(read_after.has_value());
  // The late read reports the same closed message as open does.
  EXPECT_EQ(read_after.error().message, "the HTTP client was closed");
  client->shut_down();  // a second call is harmless
  stream->reset();
  // Still two requests: nothing after shut_down reached the server.
  EXPECT_EQ(server.requests().size(), 2u);
}

// Forty transfers in flight at once, opened and read from four threads.
TEST(HttpClient, ManyStreamsShareTheOneClient) {
  // 3 MiB each, for forty streams in all.
  constexpr std::size_t kBody = 3u << 20;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10;
  HttpTestServer server;
  server.route("/big", HttpTestServer::large_body(kBody));
  auto client = make_client();

  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the counts need no lock.
  std::vector<int> complete(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<Stream>> streams;
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread opens all ten streams before reading any, so all forty transfers are in
        // flight together; the query makes each address distinct.
        auto stream = client->open({.url = server.url("/big?n=" + std::to_string(i))});
        // A failed open leaves complete[t] short, which fails the check after the join.
        if (!stream) return;
        streams.push_back(std::move(*stream));
      }
      std::vector<std::size_t> got(streams.size(), 0);
      std::vector<bool> open(streams.size(), true);
      for (int live = kPerThread; live > 0;) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
          if (!open[i]) continue;
          auto piece = read_next(*streams[i]);
          // An error or an end closes the stream, and it counts as complete only when it ended
          // normally with every byte received.
          if (!piece || !*piece) {
            open[i] = false;
            --live;
            if (piece && got[i] == kBody) ++complete[t];
            continue;
          }
          for (char c : **piece) {
            // A wrong byte ends the thread early, again leaving its count short.
            if (c != HttpTestServer::body_byte(got[i])) return;
            ++got[i];
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(complete[t], kPerThread) << "thread " << t;
  // The bound grows with the number of streams: 40 × (1 MiB + 256 KiB).
  EXPECT_LE(client->buffer_stats().peak, kThreads * kPerThread * (kLimit + kSlack));
}

}  // namespace
}  // namespace velaro::net

namespace velaro::net {
namespace {

// Asynchronous reads: a reader that comes back late (as a disk write would)
// gets everything buffered meanwhile, in order, and the buffer stays bounded
// by the request's own limit; failures reach the open or the read callback.
TEST(HttpClientAsync, ReadsInOrderWithinTheRequestsLimitAndReportsFailures) {
  constexpr std::size_t kBody = 24u << 20;
  // The request's own 256 KiB limit replaces the client's 1 MiB.
  constexpr std::size_t kOwnLimit = 256 * 1024;
  HttpTestServer server;
  server.route("/big", HttpTestServer::large_body(kBody));
  server.route("/stall", HttpTestServer::head_then_stall(1000, 10));
  auto client = make_client(300ms);

  // Reads with read_async and re-arms itself after each batch. The shared_ptr captured by each
  // callback and thread keeps the Reader alive until the transfer ends.
  struct Reader {
    std::unique_ptr<Stream> stream;
    std::size_t offset = 0;
    std::size_t largest = 0;
    bool bytes_ok = true;
    std::promise<std::optional<Error>> end;
    // This is atomic because callbacks on other threads write it.
    std::atomic<bool> on_network_thread_only{true};
    std::thread::id caller = std::this_thread::get_id();

    void next(const std::shared_ptr<Reader>& self) {
      stream->read_async([self](std::expected<Pieces, Error> got) {
        // Every callback must arrive on a thread other than the one that made the Reader.
        if (std::this_thread::get_id() == self->caller) self->on_network_thread_only = false;
        if (!got) return self->end.set_value(got.error());
        // An empty batch marks the end of the body.
        if (got->empty()) return self->end.set_value(std::nullopt);
        std::size_t n = 0;
        for (const auto& piece : *got) {
          for (char c : piece)
            self->bytes_ok = self->bytes_ok && c == HttpTestServer::body_byte(self->offset++);
          n += piece.size();
        }
        // largest is the biggest batch handed over at once, which the request's own limit bounds.
        self->largest = std::max(self->largest, n);
        // Come back later, from another thread, like a finished write.
        std::thread([self] {
          std::this_thread::sleep_for(1ms);
          self->next(self);
        }).detach();
      });
    }
  };

  // Wraps open_async in a promise and blocks until the open callback has run.
  auto open = [&](const std::string& path, std::optional<std::size_t> limit) {
    std::promise<std::expected<std::unique_ptr<Stream>, Error>> opened;
    client->open_async(
        {.url = server.url(path), .buffer_limit = limit},
        [&](std::expected<std::unique_ptr<Stream>, Error> s) { opened.set_value(std::move(s)); });
    return opened.get_future().get();
  };

  auto big = open("/big", kOwnLimit);
  ASSERT_TRUE(big.has_value()) << big.error().message;
  auto reader = std::make_shared<Reader>();
  reader->stream = std::move(*big);
  auto ended = reader->end.get_future();
  reader->next(reader);
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(ended.get(), std::nullopt);
  EXPECT_EQ(reader->offset, kBody);
  EXPECT_TRUE(reader->bytes_ok);
  EXPECT_TRUE(reader->on_network_thread_only);
  // The batches and the client's peak both stay within the request's own limit plus one piece.
  EXPECT_LE(reader->largest, kOwnLimit + kSlack);
  EXPECT_LE(client->buffer_stats().peak, kOwnLimit + kSlack);

  // With no limit of its own, the stream still falls under the client's 300 ms read limit, which
  // reaches the read callback as Timeout.
  auto stall = open("/stall", std::nullopt);
  ASSERT_TRUE(stall.has_value());
  auto stalled = std::make_shared<Reader>();
  stalled->stream = std::move(*stall);
  auto failed = stalled->end.get_future();
  stalled->next(stalled);
  ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
  auto error = failed.get();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ErrorKind::Timeout);

  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";
  std::promise<std::expected<std::unique_ptr<Stream>, Error>> no_head;
  client->open_async({.url = refused}, [&](std::expected<std::unique_ptr<Stream>, Error> s) {
    no_head.set_value(std::move(s));
  });
  auto refusal = no_head.get_future().get();
  ASSERT_FALSE(refusal.has_value());
  // A refused connection is reported through the open callback, before any Stream exists.
  EXPECT_EQ(refusal.error().kind, ErrorKind::Connect);
}

}  // namespace
}  // namespace velaro::net
