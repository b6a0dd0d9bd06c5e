// Writes one download's file on the blocking pool, one write at a time, while
// the transfer goes on receiving. A failed write is told when the next pieces
// are handed over, or by close().
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "dl/reserve.h"
#include "net/http_client.h"
#include "platform/shell.h"

namespace velaro::dl {

class FileWriter : public std::enable_shared_from_this<FileWriter> {
 public:
  FileWriter(platform::Runtime& runtime, OwnedFd fd) : runtime_(runtime), fd_(std::move(fd)) {}

  // Takes the pieces and writes them on the blocking pool; `written` runs
  // there afterwards. Refused at once with the error of the previous write.
  // Call again only after `written`.
  std::expected<void, std::error_code> write(net::Pieces pieces, std::function<void()> written);

  // Blocking, after the last write ended: that write's error, else close's.
  std::expected<void, std::error_code> close();

 private:
  platform::Runtime& runtime_;
  OwnedFd fd_;
  std::mutex mu_;
  std::error_code error_;  // guarded by mu_
};

// Every byte of the pieces to fd, in order (blocking).
std::expected<void, std::error_code> write_pieces(int fd, const net::Pieces& pieces);

}  // namespace velaro::dl
