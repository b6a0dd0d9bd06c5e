// Opening folders one level at a time without following links, and telling one folder
// from another by what it is rather than by its path.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "util/owned_fd.h"

namespace velaro::util {

// `relative` beneath the open folder `base`, one level at a time, each opened with
// O_NOFOLLOW and, with `create`, made first when missing. A level that is a link, a root,
// "." or ".." is refused (ELOOP, ENOTDIR or EINVAL).
std::expected<OwnedFd, std::error_code> open_folder_beneath(int base,
                                                            const std::filesystem::path& relative,
                                                            bool create);

// The absolute folder `path`, walked from "/" one level at a time with O_NOFOLLOW: a link
// anywhere on the way is refused. "." and ".." are taken as they stand, which with no link
// on the way is what the text says.
std::expected<OwnedFd, std::error_code> open_folder_without_links(
    const std::filesystem::path& path);

// A folder as the file system knows it: the same pair is the same folder, wherever the
// path that leads to it.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(int dir);

}  // namespace velaro::util
