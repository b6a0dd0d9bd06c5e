/*
 * Opens the download folder as a directory descriptor, and any sub-folder beneath it through that
 * descriptor. Both open_download_folder overloads end in beneath. It hands back the root as it is
 * when the sub-path is empty; otherwise it opens the sub-path relative to the root descriptor. The
 * result holds its descriptor through a shared_ptr, so every holder keeps the folder open.
 * current_path_of and has_entry then work on such a descriptor.
 */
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

std::expected<DownloadFolder, std::error_code> beneath(const fs::path& root, OwnedFd top,
                                                       const fs::path& sub) {
  // With no sub-path, the root descriptor itself is the folder and the path is the root.
  if (sub.empty()) return DownloadFolder{root, std::make_shared<const OwnedFd>(std::move(top))};
  auto below = open_folder_beneath(top.get(), sub, true);
  if (!below) return std::unexpected(below.error());
  return DownloadFolder{root / sub, std::make_shared<const OwnedFd>(std::move(*below))};
}

}  // namespace

std::expected<DownloadFolder, std::error_code> open_download_folder(const fs::path& root,
                                                                    const fs::path& sub) {
  std::error_code error;
  // Missing parents are made first; a folder that already exists is no error.
  fs::create_directories(root, error);
  if (error) return std::unexpected(error);
  OwnedFd top;
  // The open is retried while a signal interrupts it.
  do {
    top = OwnedFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!top && errno == EINTR);
  if (!top) return std::unexpected(last_error());
  return beneath(root, std::move(top), sub);
}

std::expected<DownloadFolder, std::error_code> open_download_folder(model::DownloadDir dir,
                                                                    const fs::path& sub) {
  // An empty descriptor means opening by path, making the folder if needed; a descriptor already
  // held is moved in and never reopened.
  if (!dir.fd) return open_download_folder(dir.path, sub);
  return beneath(dir.path, std::move(dir.fd), sub);
}

std::optional<fs::path> current_path_of(int dir) {
  std::error_code error;
  // The /proc/self/fd link gives the current path of the descriptor; where procfs is not mounted,
  // the read fails and the result is none.
  fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(dir), error);
  // A folder removed meanwhile reads as "/path (deleted)".
  if (error || !path.is_absolute() || path.string().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

bool has_entry(int dir, const std::string& name) {
  struct stat st;
  // With AT_SYMLINK_NOFOLLOW a dangling link still counts as an entry; any failure, not only
  // absence, reads as no entry.
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace velaro::dl
