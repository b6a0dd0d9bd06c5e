// The one HTTP client of the process (libcurl multi on one network thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velaro::net {

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{20'000};
  // Longest wait for the head and for each next piece of the body.
  std::chrono::milliseconds read_timeout{90'000};
  long max_redirects = 10;
  // Bytes a stream may hold unread before its transfer pauses.
  std::size_t stream_buffer_limit = std::size_t{1} << 20;
};

// Connect: the connection to the server could not be set up (name
// resolution, connecting, the TLS handshake and certificate check).
enum class ErrorKind { Timeout, Connect, Other };

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url{};
  Headers headers{};
  // Limit on the whole request, when the caller sets one.
  std::optional<std::chrono::milliseconds> timeout{};
  // Unread body bytes before the transfer pauses, in place of the client's.
  std::optional<std::size_t> buffer_limit{};
};

struct ResponseHead {
  long status = 0;
  std::string final_url;
  Headers headers;  // of the last response, names as sent
  std::optional<std::uint64_t> content_length;
};

// Body bytes received but not yet read, over all streams.
struct BufferStats {
  std::size_t current = 0;
  std::size_t peak = 0;
};

// Every piece of the body buffered at one moment, in order; empty at the end.
using Pieces = std::vector<std::string>;
using PiecesCallback = std::function<void(std::expected<Pieces, Error>)>;

// A response being received. Reading pulls the body piece by piece; the
// transfer pauses while the reader is behind, so memory stays bounded.
// Dropping the stream aborts the transfer.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual const ResponseHead& head() const = 0;
  // Without waiting: `done` gets, once and on the network thread, all that is
  // buffered as soon as there is something, the end (no pieces) or the error.
  // After shut_down it gets what is left within this call. At most one read at
  // a time; `done` must not block.
  virtual void read_async(PiecesCallback done) = 0;
  // Without waiting: all that is buffered now, the end or the error; nothing
  // while the body is still on its way. Not while a read_async waits.
  virtual std::optional<std::expected<Pieces, Error>> try_read() = 0;
};

using OpenCallback = std::function<void(std::expected<std::unique_ptr<Stream>, Error>)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  static std::expected<std::shared_ptr<HttpClient>, std::string> build(ClientOptions options);
  // The library's one-time set-up (TLS and the like, a few milliseconds),
  // which build() otherwise does on its caller's thread. Optional; once.
  static void prepare();

  // Blocking; call from a worker. Gives once the head has arrived.
  virtual std::expected<std::unique_ptr<Stream>, Error> open(const Request& request) = 0;
  // Without waiting: `done` gets the stream once the head has arrived, or the
  // failure; on the network thread, or on the caller's for a request refused
  // before it is sent. It must not block.
  virtual void open_async(const Request& request, OpenCallback done) = 0;

  virtual BufferStats buffer_stats() const = 0;

  // Ends every transfer with an error, stops the network thread and refuses
  // later requests, so that no caller waits on the client any more. From any
  // thread but the client's own; the program calls it on its way out.
  virtual void shut_down() = 0;
};

}  // namespace velaro::net
