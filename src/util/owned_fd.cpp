#include "util/owned_fd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velaro::util {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() { (void)close(); }

int OwnedFd::release() { return std::exchange(fd_, -1); }

std::error_code OwnedFd::close() {
  if (fd_ < 0) return {};
  // Linux frees the descriptor even when close fails; never retry it.
  const int rc = ::close(release());
  return rc == 0 ? std::error_code() : std::error_code(errno, std::system_category());
}

}  // namespace velaro::util
