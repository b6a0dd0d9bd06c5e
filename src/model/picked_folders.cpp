#include "model/picked_folders.h"

#include <algorithm>

namespace velaro::model {

void remember_picked_folder(PickedFolders& picked, std::string text) {
  std::lock_guard guard(picked.lock);
  std::erase(picked.texts, text);
  picked.texts.push_back(std::move(text));
  while (picked.texts.size() > kPickedFoldersKept) picked.texts.pop_front();
}

bool was_picked(const PickedFolders& picked, std::string_view text) {
  std::lock_guard guard(picked.lock);
  return std::ranges::find(picked.texts, text) != picked.texts.end();
}

}  // namespace velaro::model
