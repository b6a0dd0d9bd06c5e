// One download's file. The transfer writes it on the blocking pool, one write
// at a time, while the network side goes on receiving; a write that failed is
// told when the next pieces are handed over, or by close().
#pragma once

#include <expected>
#include <system_error>

#include "dl/reserve.h"
#include "net/http_client.h"

namespace velaro::dl {

class FileWriter {
 public:
  explicit FileWriter(OwnedFd fd) : fd_(std::move(fd)) {}

  // Blocking. Refused with the previous write's error; otherwise writes the
  // pieces and keeps a failure for the next call.
  std::expected<void, std::error_code> write(const net::Pieces& pieces);

  // Blocking, after the last write: that write's error, else close's.
  std::expected<void, std::error_code> close();

 private:
  OwnedFd fd_;
  std::error_code error_;
};

// Every byte of the pieces to fd, in order (blocking).
std::expected<void, std::error_code> write_pieces(int fd, const net::Pieces& pieces);

}  // namespace velaro::dl
