/*
 * Writes bytes to a temporary file, forces them to the disk and renames the file over its target.
 * write_file_synced loops over partial writes and reports the first error among write, fsync and
 * close as the system's text. replace_file runs folder creation, writing and renaming in that
 * order and tags a failure with its step. After any failure past folder creation it unlinks the
 * temporary file.
 */
#include "util/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/owned_fd.h"
#include "util/system_error.h"

namespace velaro::util {

namespace fs = std::filesystem;

std::expected<void, std::string> write_file_synced(const fs::path& path, std::string_view bytes) {
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(system_error_text(errno));
  int err = 0;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`. EINTR retries the same
  // write; any other error stops it.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The rename that follows must not publish a file whose bytes are not on disk yet.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // The close is explicit so its error is not lost in the destructor. It counts only when write
  // and fsync had none, so the first error is the one reported.
  if (const auto closed = fd.close(); closed && err == 0) err = closed.value();
  if (err != 0) return std::unexpected(system_error_text(err));
  return {};
}

std::expected<void, ReplaceFileError> replace_file(const fs::path& path, const fs::path& temp,
                                                   std::string_view bytes) {
  using Step = ReplaceFileError::Step;
  // Folder creation runs before the temporary file exists, so that step has nothing at `temp` to
  // unlink.
  auto fail = [&](Step step, std::string message) {
    // unlink, not remove: it never takes a folder that stood at the name.
    if (step != Step::CreateFolder) ::unlink(temp.c_str());
    return std::unexpected(ReplaceFileError{step, std::move(message)});
  };
  std::error_code ec;
  // A bare file name has an empty parent, so there is no folder to create.
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return fail(Step::CreateFolder, ec.message());
  }
  if (auto written = write_file_synced(temp, bytes); !written) {
    return fail(Step::Write, written.error());
  }
  // On POSIX, rename replaces a file already at `path` in one step when both names are on the same
  // file system.
  fs::rename(temp, path, ec);
  if (ec) return fail(Step::Rename, ec.message());
  return {};
}

}  // namespace velaro::util
