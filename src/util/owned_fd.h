// An open file descriptor that closes itself.
#pragma once

#include <system_error>

namespace velaro::util {

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes `fd` over; a negative one stands for none.
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // The descriptor; the caller closes it.
  int release();
  // Closes now, with close's error (for files whose last write it reports).
  std::error_code close();

 private:
  int fd_ = -1;
};

}  // namespace velaro::util
