#include "dl/reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "dl/file_naming.h"

namespace velaro::dl {

namespace fs = std::filesystem;

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() { (void)close(); }

int OwnedFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::error_code OwnedFd::close() {
  if (fd_ < 0) return {};
  // Linux frees the descriptor even when close fails; never retry it.
  const int rc = ::close(release());
  return rc == 0 ? std::error_code() : std::error_code(errno, std::system_category());
}

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Bounds the walk when another writer keeps taking the names we find free.
constexpr int kMaxReserveAttempts = 10'000 + 2;

std::expected<ReservedFile, std::error_code> reserve(const fs::path& folder, std::string_view name,
                                                     bool part) {
  fs::path previous;
  for (int attempt = 0; attempt < kMaxReserveAttempts; ++attempt) {
    fs::path final_path = unique_download_path(folder, name);
    fs::path path = part ? part_path(final_path) : final_path;
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return ReservedFile{std::move(final_path), std::move(path), OwnedFd(fd)};
    const auto error = last_error();
    // Someone created it since the name looked free: the next free name. The same
    // candidate twice means none is left (the unchecked last resort is taken too).
    if (error != std::errc::file_exists || final_path == previous) return std::unexpected(error);
    previous = std::move(final_path);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// A rename that fails rather than replace `to`. EEXIST when `to` exists.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  auto error = last_error();
  if (error != std::errc::invalid_argument && error != std::errc::function_not_supported &&
      error != std::errc::operation_not_supported) {
    return error;
  }
  // The file system has no such rename: a hard link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  error = last_error();
  if (error == std::errc::file_exists) return error;
  if (error != std::errc::operation_not_permitted && error != std::errc::operation_not_supported)
    return error;
  // Neither (FAT and some network file systems): look, then rename.
  if (exists_no_follow(to)) return std::make_error_code(std::errc::file_exists);
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

}  // namespace

std::expected<ReservedFile, std::error_code> reserve_part_file(const fs::path& folder,
                                                               std::string_view name) {
  return reserve(folder, name, true);
}

std::expected<ReservedFile, std::error_code> reserve_download_file(const fs::path& folder,
                                                                   std::string_view name) {
  return reserve(folder, name, false);
}

std::expected<fs::path, std::error_code> move_into_place(const fs::path& from, const fs::path& to) {
  fs::path destination = to;
  for (int attempt = 0; attempt < kMaxReserveAttempts; ++attempt) {
    const auto error = rename_no_replace(from, destination);
    if (!error) return destination;
    if (error != std::errc::file_exists || !to.has_parent_path() || !to.has_filename()) {
      return std::unexpected(error);
    }
    fs::path next = unique_download_path(to.parent_path(), to.filename().string());
    if (next == destination) return std::unexpected(error);
    destination = std::move(next);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace velaro::dl
