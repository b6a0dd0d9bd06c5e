// The download folder held open, so that what the downloads make beneath it is made through
// its descriptor, level by level, without following a link out of it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "model/settings.h"
#include "util/folder_walk.h"
#include "util/owned_fd.h"

namespace velaro::dl {

using util::open_folder_beneath;
using util::OwnedFd;

struct DownloadFolder {
  std::filesystem::path path;         // as the entries show it
  std::shared_ptr<const OwnedFd> fd;  // the folder itself, open

  int dir() const { return fd->get(); }
};

// The folder `root` as the user named it (made with its parents when missing; links in its
// own path are the user's and followed), then `sub` beneath it as above.
std::expected<DownloadFolder, std::error_code> open_download_folder(
    const std::filesystem::path& root, const std::filesystem::path& sub = {});
// The folder in effect: the chosen one through the descriptor its check opened, so the folder
// checked is the folder used; the default one by its path, as above.
std::expected<DownloadFolder, std::error_code> open_download_folder(
    model::DownloadDir dir, const std::filesystem::path& sub = {});

// The path the open folder has right now, with no link in it; none when the system cannot say.
std::optional<std::filesystem::path> current_path_of(int dir);

// Whether `dir` holds an entry `name` of any kind, the link itself counting.
bool has_entry(int dir, const std::string& name);

}  // namespace velaro::dl
