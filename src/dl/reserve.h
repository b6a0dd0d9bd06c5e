// Claiming a free download name on disk, so that two transfers that pick the same name at
// the same moment never share one file, and moving a finished file into place without
// replacing one that appeared there meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velaro::dl {

// An open file descriptor that closes itself.
class OwnedFd {
 public:
  OwnedFd() = default;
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
  std::error_code close();

 private:
  int fd_ = -1;
};

struct ReservedFile {
  std::filesystem::path final_path;  // the name claimed
  std::filesystem::path path;        // the file created: final_path, or its ".part"
  OwnedFd fd;                        // open for writing, empty file
};

// Picks unique_download_path(folder, name) and creates its ".part" file exclusively; when
// another writer created that ".part" first, takes the next free name. The error is the
// system's (for example no right to write in the folder).
std::expected<ReservedFile, std::error_code> reserve_part_file(const std::filesystem::path& folder,
                                                               std::string_view name);

// The same for a file that is written straight to its final path (downloads that the web
// view saves itself): the empty file at the final path holds the name.
std::expected<ReservedFile, std::error_code> reserve_download_file(
    const std::filesystem::path& folder, std::string_view name);

// Renames `from` to `to` without ever replacing what exists at `to`; when something does,
// moves to unique_download_path(parent of `to`, name of `to`) instead, and so on. Gives the
// path the file now has.
std::expected<std::filesystem::path, std::error_code> move_into_place(
    const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velaro::dl
