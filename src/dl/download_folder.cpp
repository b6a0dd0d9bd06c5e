#include "dl/download_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velaro::dl {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::expected<OwnedFd, std::error_code> open_folder_beneath(int base, const fs::path& relative,
                                                            bool create) {
  if (relative.is_absolute() || relative.has_root_path()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  OwnedFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(last_error());
  for (const auto& level : relative) {
    const std::string name = level.string();
    if (name.empty()) continue;  // a trailing separator
    if (name == "." || name == "..") {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    if (create && ::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(last_error());
    }
    OwnedFd next;
    do {
      next = OwnedFd(::openat(current.get(), name.c_str(), kFolderFlags));
    } while (!next && errno == EINTR);
    if (!next) return std::unexpected(last_error());
    current = std::move(next);
  }
  return current;
}

std::expected<DownloadFolder, std::error_code> open_download_folder(const fs::path& root,
                                                                    const fs::path& sub) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return std::unexpected(error);
  OwnedFd top;
  do {
    top = OwnedFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!top && errno == EINTR);
  if (!top) return std::unexpected(last_error());
  if (sub.empty()) return DownloadFolder{root, std::make_shared<const OwnedFd>(std::move(top))};
  auto below = open_folder_beneath(top.get(), sub, true);
  if (!below) return std::unexpected(below.error());
  return DownloadFolder{root / sub, std::make_shared<const OwnedFd>(std::move(*below))};
}

std::optional<fs::path> current_path_of(int dir) {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(dir), error);
  // A folder removed meanwhile reads as "/path (deleted)".
  if (error || !path.is_absolute() || path.string().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

bool has_entry(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace velaro::dl
