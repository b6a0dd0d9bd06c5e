/*
 * Opens folders by walking a path one level at a time with openat, O_DIRECTORY and O_NOFOLLOW, so
 * a symbolic link at any level makes the open fail instead of being followed. Each step keeps only
 * the descriptor of the folder reached so far, held in an OwnedFd, so moving the next level in
 * closes the one before it. folder_id pairs the device and inode that fstat reports, so folders
 * reached by different paths can be compared.
 */
#include "util/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velaro::util {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run straight after the failing call, before anything else can change
// errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Each level is opened as the last part of its own openat call, so O_NOFOLLOW applies to every
// level and no link is followed anywhere. O_DIRECTORY makes a file fail with ENOTDIR.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::expected<OwnedFd, std::error_code> open_level(int dir, const std::string& name) {
  OwnedFd next;
  // An openat interrupted by a signal is retried; any other error ends the walk.
  do {
    next = OwnedFd(::openat(dir, name.c_str(), kFolderFlags));
  } while (!next && errno == EINTR);
  if (!next) return std::unexpected(last_error());
  return next;
}

}  // namespace

std::expected<OwnedFd, std::error_code> open_folder_beneath(int base, const fs::path& relative,
                                                            bool create) {
  if (relative.is_absolute() || relative.has_root_path()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // A duplicate of `base`, so replacing or closing `current` never closes the caller's descriptor.
  // An empty `relative` returns this copy.
  OwnedFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(last_error());
  for (const auto& level : relative) {
    const std::string name = level.string();
    if (name.empty()) continue;  // a trailing separator
    if (name == "." || name == "..") {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // EEXIST is accepted, and whatever already stands at the name is then opened, which still
    // refuses a link or a file. The mode 0777 is narrowed by the umask.
    if (create && ::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(last_error());
    }
    auto next = open_level(current.get(), name);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return current;
}

std::expected<OwnedFd, std::error_code> open_folder_without_links(const fs::path& path) {
  if (!path.is_absolute()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // The walk starts from "/" opened with the same flags, so the root is checked like every other
  // level.
  auto current = open_level(AT_FDCWD, "/");
  if (!current) return current;
  for (const auto& level : path.relative_path()) {
    const std::string name = level.string();
    if (name.empty()) continue;  // a trailing separator
    auto next = open_level(current->get(), name);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

std::optional<FolderId> folder_id(int dir) {
  struct stat st;
  // A descriptor that is not a folder gives nullopt, just as a failing fstat does.
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

}  // namespace velaro::util
