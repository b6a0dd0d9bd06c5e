/*
 * Writes a download's received pieces to its file with writev and keeps the first write error.
 * write_pieces gathers up to 64 non-empty pieces per call, retries on EINTR and, after a short
 * write, goes on past the bytes written. FileWriter::write refuses further writes once an error is
 * kept, and close reports that error ahead of any close failure.
 */
#include "dl/file_writer.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace velaro::dl {

std::expected<void, std::error_code> write_pieces(int fd, const net::Pieces& pieces) {
  // Each writev is handed at most 64 buffers.
  constexpr std::size_t kMaxIov = 64;
  std::vector<iovec> iov;
  iov.reserve(std::min(pieces.size(), kMaxIov));
  std::size_t next = 0;
  for (;;) {
    while (iov.size() < kMaxIov && next < pieces.size()) {
      const std::string& p = pieces[next++];
      // Empty pieces are skipped, so a batch made only of them leaves iov empty and ends the loop.
      if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
    }
    if (iov.empty()) return {};
    const ssize_t n = ::writev(fd, iov.data(), static_cast<int>(iov.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // A short write (the disk filling up, say): go on from where it stopped,
    // so that the next write tells why.
    auto left = static_cast<std::size_t>(n);
    std::size_t done = 0;
    while (done < iov.size() && left >= iov[done].iov_len) left -= iov[done++].iov_len;
    iov.erase(iov.begin(), iov.begin() + static_cast<std::ptrdiff_t>(done));
    if (!iov.empty() && left > 0) {
      iov.front().iov_base = static_cast<char*>(iov.front().iov_base) + left;
      iov.front().iov_len -= left;
    }
  }
}

std::expected<void, std::error_code> FileWriter::write(const net::Pieces& pieces) {
  if (error_) return std::unexpected(error_);
  // The failure is kept, not returned: this call still succeeds, and the next write or close
  // reports it.
  if (auto ok = write_pieces(fd_.get(), pieces); !ok) error_ = ok.error();
  return {};
}

std::expected<void, std::error_code> FileWriter::close() {
  // The descriptor is closed even after a failed write, before either error is returned.
  const std::error_code closed = fd_.close();
  if (error_) return std::unexpected(error_);
  if (closed) return std::unexpected(closed);
  return {};
}

}  // namespace velaro::dl
