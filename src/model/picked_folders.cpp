/*
 * Records and looks up the folders the picker gave, in a deque behind the struct's mutex.
 */
#include "model/picked_folders.h"

#include <algorithm>

namespace velaro::model {

void remember_picked_folder(PickedFolders& picked, std::string text) {
  std::optional<util::FolderId> id;
  // The folder is opened before the lock is taken, so no file access happens under it; an
  // unreachable folder is kept with no id.
  if (auto opened = util::open_folder_without_links(text)) id = util::folder_id(opened->get());
  std::lock_guard guard(picked.lock);
  // Picking the same text again removes its earlier entry, so each text appears once, at the
  // newest end.
  std::erase_if(picked.folders, [&](const PickedFolder& f) { return f.text == text; });
  picked.folders.push_back(PickedFolder{std::move(text), id});
  while (picked.folders.size() > kPickedFoldersKept) picked.folders.pop_front();
}

std::optional<PickedFolder> find_picked(const PickedFolders& picked, std::string_view text) {
  std::lock_guard guard(picked.lock);
  auto found = std::ranges::find(picked.folders, text, &PickedFolder::text);
  if (found == picked.folders.end()) return std::nullopt;
  return *found;
}

bool was_picked(const PickedFolders& picked, std::string_view text) {
  return find_picked(picked, text).has_value();
}

}  // namespace velaro::model
