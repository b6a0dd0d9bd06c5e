// The folders the native folder picker gave in this run: the only new download folders a
// page may set, so a script on a page cannot point downloads at a folder the user never chose.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace velaro::model {

// Enough for any settings page; the oldest goes first.
inline constexpr std::size_t kPickedFoldersKept = 32;

struct PickedFolders {
  mutable std::mutex lock;
  std::deque<std::string> texts;  // guarded by lock; as replied to the page
};

void remember_picked_folder(PickedFolders& picked, std::string text);
bool was_picked(const PickedFolders& picked, std::string_view text);

}  // namespace velaro::model
