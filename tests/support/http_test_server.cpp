#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "util/text.h"

namespace velaro::testing {
namespace {

// The read loop ends once the head reaches this size; without a blank line by then, complete stays
// false and the peer gets 400.
constexpr std::size_t kMaxHead = 64 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An unknown code still gets a phrase, e.g. 418 gives "HTTP/1.1 418 Status".
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The request line splits at its first and last space, so "GET /a?b=1 HTTP/1.1" gives target
// "/a?b=1" and path "/a". Headers split at their first colon with the value trimmed, and the first
// empty line ends them.
std::optional<TestRequest> parse_request(std::string_view head) {
  TestRequest request;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view field = head.substr(pos, end - pos);
    pos = end + 2;
    if (field.empty()) break;
    auto colon = field.find(':');
    // One malformed header line rejects the whole request, which serve answers with 400.
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.emplace_back(std::string(field.substr(0, colon)),
                                 std::string(trim(field.substr(colon + 1))));
  }
  return request;
}

}  // namespace

// The name is matched ignoring ASCII case; with duplicate headers the first one wins.
std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (util::equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

// Partial sends are looped and EINTR is retried. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE. False after stop began or on failure, so callers stop writing.
bool TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_) return false;
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Keeps the connection open without answering and discards whatever the peer sends. The 50 ms poll
// lets stop be noticed; it returns when the peer closes or recv fails.
void TestConnection::hold() {
  char sink[4096];
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 50);
    if (ready <= 0) continue;
    ssize_t got = ::recv(fd_, sink, sizeof sink, 0);
    if (got <= 0) return;
  }
}

// Does not block. Pending data counts as open; only a peek seeing end of stream or an error counts
// as closed.
bool TestConnection::peer_closed() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Every response ends its headers with Connection: close because serve handles one request per
// connection. Content-Length is left to the caller's headers.
std::string response_head(int status, const TestHeaders& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

// Port 0 lets the kernel choose, and getsockname reads the choice back for url().
HttpTestServer::HttpTestServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 256) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t size = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &size);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() { stop(); }

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpTestServer::route(std::string prefix, TestHandler handler) {
  std::lock_guard lock(mu_);
  routes_[std::move(prefix)] = std::move(handler);
}

std::vector<TestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpTestServer::stop() {
  // exchange makes only the first call act. Shutting down the listening socket wakes accept4. Once
  // the acceptor is joined no worker can be added, so the swap collects them all. Shutting down
  // open sockets wakes workers blocked in poll or recv.
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
}

void HttpTestServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mu_);
    // Checked again under mu_ so that no worker starts once stop has begun.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpTestServer::serve(int fd) {
  TestConnection connection(fd, stopping_);
  std::string head;
  char buffer[4096];
  bool complete = false;
  while (!stopping_ && head.size() < kMaxHead) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
    // Anything not starting like a request line (a TLS hello, say) is refused at once.
    if (!(head.front() >= 'A' && head.front() <= 'Z')) break;
    if (head.find("\r\n\r\n") != std::string::npos) {
      complete = true;
      break;
    }
  }
  std::optional<TestRequest> request;
  // Cut just after the CRLF of the last header line; body bytes sent with the head are ignored.
  if (complete) request = parse_request(head.substr(0, head.find("\r\n\r\n") + 2));
  if (!request) {
    // A peer that sent nothing, or a read cut short by stop, gets no reply.
    if (!head.empty()) connection.send(response_head(400));
  } else {
    TestHandler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*request);
      // The handler is copied under the lock and run without it. With routes "/a" and "/a/b", the
      // path "/a/b/c" picks "/a/b".
      std::size_t best = 0;
      for (const auto& [prefix, h] : routes_) {
        if (request->path.starts_with(prefix) && (!handler || prefix.size() > best)) {
          best = prefix.size();
          handler = h;
        }
      }
    }
    if (!handler) handler = reply(404, "not found");
    // Exceptions are swallowed so the socket is still closed, e.g. stoi failing in redirect_chain.
    try {
      handler(*request, connection);
    } catch (...) {
    }
  }
  // A clean close: stop sending, then let the peer finish before the socket goes.
  ::shutdown(fd, SHUT_WR);
  // Drains the peer for at most 20 polls of 50 ms before closing.
  for (int i = 0; i < 20 && !stopping_; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
  {
    std::lock_guard lock(mu_);
    std::erase(open_fds_, fd);
  }
  ::close(fd);
}

// Content-Length is derived from the body, e.g. "not found" gives 9.
TestHandler HttpTestServer::reply(int status, std::string body, TestHeaders headers) {
  return [status, body = std::move(body), headers = std::move(headers)](const TestRequest&,
                                                                        TestConnection& c) {
    TestHeaders all = headers;
    all.emplace_back("Content-Length", std::to_string(body.size()));
    c.send(response_head(status, all) + body);
  };
}

TestHandler HttpTestServer::redirect_chain(std::string prefix) {
  return [prefix = std::move(prefix)](const TestRequest& r, TestConnection& c) {
    // The path suffix counts the hops left. With prefix "/r/", "/r/2" redirects to "/r/1", then to
    // "/r/0", which answers 200 "arrived".
    int left = std::stoi(r.path.substr(prefix.size()));
    if (left > 0) {
      c.send(response_head(
                 302, {{"Location", prefix + std::to_string(left - 1)}, {"Content-Length", "5"}}) +
             "moved");
    } else {
      c.send(response_head(200, {{"Content-Length", "7"}}) + "arrived");
    }
  };
}

TestHandler HttpTestServer::never_answer() {
  return [](const TestRequest&, TestConnection& c) { c.hold(); };
}

// Declares the full length but sends only the first `first` body bytes, then holds, so a client
// stalls mid-body.
TestHandler HttpTestServer::head_then_stall(std::size_t length, std::size_t first) {
  return [length, first](const TestRequest&, TestConnection& c) {
    std::string bytes = response_head(200, {{"Content-Length", std::to_string(length)}});
    for (std::size_t i = 0; i < first; ++i) bytes += body_byte(i);
    if (c.send(bytes)) c.hold();
  };
}

// Streams in 64 KiB chunks, where offset i holds body_byte(i) as in head_then_stall. It stops at
// the first failed send.
TestHandler HttpTestServer::large_body(std::size_t length) {
  return [length](const TestRequest&, TestConnection& c) {
    if (!c.send(response_head(200, {{"Content-Length", std::to_string(length)}}))) return;
    constexpr std::size_t kChunk = 64 * 1024;
    std::string chunk;
    for (std::size_t sent = 0; sent < length;) {
      const std::size_t n = std::min(kChunk, length - sent);
      chunk.resize(n);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = body_byte(sent + i);
      if (!c.send(chunk)) return;
      sent += n;
    }
  };
}

// Binds port 0 to learn a free port, then closes it; nothing keeps the port reserved afterwards.
std::uint16_t unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace velaro::testing
