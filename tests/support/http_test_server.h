// A small HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client. Every
// connection gets its own thread and one request; handlers write raw bytes so
// a test can answer, stall or cut off as it likes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velaro::testing {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // target without the query
  TestHeaders headers;
  // First header of that name, ASCII case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

class TestConnection {
 public:
  explicit TestConnection(int fd, const std::atomic<bool>& stopping)
      : fd_(fd), stopping_(stopping) {}
  // False once the peer has gone or the server stops.
  bool send(std::string_view bytes);
  // Waits until the peer closes the connection or the server stops.
  void hold();
  // True when the peer closed (or reset) the connection.
  bool peer_closed();

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

using TestHandler = std::function<void(const TestRequest&, TestConnection&)>;

// A complete head: status line, the headers given, then "Connection: close".
std::string response_head(int status, const TestHeaders& headers = {});

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path = "") const;

  // The handler with the longest matching path prefix answers; unknown paths get 404.
  void route(std::string prefix, TestHandler handler);
  std::vector<TestRequest> requests() const;
  void stop();

  // Answers with the status, a Content-Length and the body.
  static TestHandler reply(int status, std::string body, TestHeaders headers = {});
  // "<prefix>N" redirects to "<prefix>N-1"; "<prefix>0" answers 200 "arrived".
  static TestHandler redirect_chain(std::string prefix);
  // Reads the request and never answers.
  static TestHandler never_answer();
  // Sends a head announcing `length` bytes and `first` of them, then waits.
  static TestHandler head_then_stall(std::size_t length, std::size_t first);
  // `length` bytes of `body_byte(i)`, with a Content-Length, as fast as the peer takes them.
  static TestHandler large_body(std::size_t length);
  static char body_byte(std::size_t index) { return static_cast<char>('a' + index % 23); }

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::string, TestHandler> routes_;
  std::vector<TestRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port on which nothing listens (bound, then released).
std::uint16_t unused_loopback_port();

}  // namespace velaro::testing
