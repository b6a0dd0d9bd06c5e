/*
 * Claims download names on disk and moves finished files into place, always working beneath the
 * open folder's descriptor rather than by path. unique_download_name proposes a candidate from the
 * folder's current entries and its file system's per-name byte limit. reserve then creates that
 * candidate with O_EXCL, and move_into_place renames onto it without replacing anything; when
 * another writer takes the name first, each asks for a fresh candidate. Both loops stop when the
 * candidate repeats or after kMaxReserveAttempts tries.
 */
#include "dl/reserve.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "dl/file_naming.h"

namespace velaro::dl {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Bounds the walk when another writer keeps taking the names we find free.
constexpr int kMaxReserveAttempts = 10'000 + 2;

// fpathconf gives -1 when the file system states no limit or the query fails; any non-positive
// answer falls back to kNameMaxBytes.
std::size_t name_max_bytes_of(int dir) {
  const long max = ::fpathconf(dir, _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : kNameMaxBytes;
}

std::expected<ReservedFile, std::error_code> reserve(const DownloadFolder& folder,
                                                     std::string_view name, bool part,
                                                     std::size_t spare_bytes = 0) {
  std::string previous;
  for (int attempt = 0; attempt < kMaxReserveAttempts; ++attempt) {
    std::string final_name = unique_download_name(folder, name, spare_bytes);
    // The candidate already leaves room for kPartSuffix, so appending it keeps the ".part" name
    // within the byte limit.
    std::string file_name = part ? final_name + std::string(kPartSuffix) : final_name;
    OwnedFd fd;
    // An open interrupted by a signal created nothing, so the same name is tried again rather than
    // counted as taken.
    do {
      fd = OwnedFd(::openat(folder.dir(), file_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    } while (!fd && errno == EINTR);
    if (fd) {
      fs::path final_path = join_download_path(folder.path, final_name);
      fs::path path = join_download_path(folder.path, file_name);
      return ReservedFile{std::move(final_path), std::move(path), std::move(final_name),
                          std::move(file_name), std::move(fd)};
    }
    const auto error = last_error();
    // Someone created it since the name looked free: the next free name. The same
    // candidate twice means none is left (the unchecked last resort is taken too).
    if (error != std::errc::file_exists || final_name == previous) return std::unexpected(error);
    previous = std::move(final_name);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// A rename that fails rather than replace `to`. EEXIST when `to` exists.
std::error_code rename_no_replace(int dir, const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the existence check and the rename one step, failing with EEXIST when
  // `to` exists.
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  auto error = last_error();
  // These three errors mean the flag itself is unsupported; any other failure, EEXIST included, is
  // final.
  if (error != std::errc::invalid_argument && error != std::errc::function_not_supported &&
      error != std::errc::operation_not_supported) {
    return error;
  }
  // The file system has no such rename: a hard link refuses an existing name too.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    ::unlinkat(dir, from.c_str(), 0);
    return {};
  }
  error = last_error();
  if (error == std::errc::file_exists) return error;
  // EPERM or EOPNOTSUPP here mean the file system has no hard links; other link errors are
  // returned as they are.
  if (error != std::errc::operation_not_permitted && error != std::errc::operation_not_supported)
    return error;
  // Neither (FAT and some network file systems): look, then rename.
  if (has_entry(dir, to)) return std::make_error_code(std::errc::file_exists);
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? std::error_code() : last_error();
}

}  // namespace

std::string unique_download_name(const DownloadFolder& folder, std::string_view name,
                                 std::size_t spare_bytes) {
  const std::size_t max = name_max_bytes_of(folder.dir());
  // The byte budget shrinks by spare_bytes and stops at zero, so a limit of 255 with 10 spare
  // leaves 245 bytes for the name.
  return unique_download_name(
      name, max > spare_bytes ? max - spare_bytes : 0,
      [&](const std::string& candidate) { return has_entry(folder.dir(), candidate); });
}

std::expected<ReservedFile, std::error_code> reserve_part_file(const DownloadFolder& folder,
                                                               std::string_view name) {
  return reserve(folder, name, true);
}

std::expected<ReservedFile, std::error_code> reserve_download_file(const DownloadFolder& folder,
                                                                   std::string_view name,
                                                                   std::size_t suffix_bytes) {
  const std::size_t part = kPartSuffix.size();
  // The naming already reserves kPartSuffix's bytes, so only what the writer's suffix needs beyond
  // that is asked as spare.
  return reserve(folder, name, false, suffix_bytes > part ? suffix_bytes - part : 0);
}

std::expected<fs::path, std::error_code> move_into_place(const DownloadFolder& folder,
                                                         const std::string& from,
                                                         const std::string& to) {
  std::string destination = to;
  for (int attempt = 0; attempt < kMaxReserveAttempts; ++attempt) {
    const auto error = rename_no_replace(folder.dir(), from, destination);
    if (!error) return join_download_path(folder.path, destination);
    // An empty target gives no base to derive another name from, so a clash there is final.
    if (error != std::errc::file_exists || to.empty()) return std::unexpected(error);
    std::string next = unique_download_name(folder, to);
    // The same candidate again means no free name is left.
    if (next == destination) return std::unexpected(error);
    destination = std::move(next);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace velaro::dl
