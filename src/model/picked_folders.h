// The folders the native folder picker gave in this run: the only new download folders a
// page may set, so a script on a page cannot point downloads at a folder the user never chose.
// Each is kept with the folder it was when picked, so a path that is later made to lead
// elsewhere (a link put in its place or above it) no longer counts as the user's choice.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/folder_walk.h"

namespace velaro::model {

// Enough for any settings page; the oldest goes first.
inline constexpr std::size_t kPickedFoldersKept = 32;

struct PickedFolder {
  std::string text;                  // as replied to the page
  std::optional<util::FolderId> id;  // none when no folder could be reached without a link
};

struct PickedFolders {
  mutable std::mutex lock;
  std::deque<PickedFolder> folders;  // guarded by lock
};

// Records the folder `text` names now, reached from "/" without following a link.
void remember_picked_folder(PickedFolders& picked, std::string text);
std::optional<PickedFolder> find_picked(const PickedFolders& picked, std::string_view text);
bool was_picked(const PickedFolders& picked, std::string_view text);

}  // namespace velaro::model
