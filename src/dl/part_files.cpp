/*
 * Keeps a mutex-guarded list of ".part" files, each held as a shared folder descriptor and a name,
 * and on destruction unlinks every file still listed relative to its own folder descriptor.
 */
#include "dl/part_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace velaro::dl {

PartFiles::~PartFiles() {
  // Beneath the folder the transfer opened, as the file was made.
  for (const auto& part : parts_) ::unlinkat(part.dir->get(), part.name.c_str(), 0);
}

void PartFiles::add(const DownloadFolder& folder, const std::string& name) {
  std::lock_guard lock(mu_);
  parts_.push_back(Part{folder.fd, name});
}

void PartFiles::forget(const DownloadFolder& folder, const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(parts_.begin(), parts_.end(),
                         [&](const Part& p) { return p.dir == folder.fd && p.name == name; });
  if (it != parts_.end()) parts_.erase(it);
}

}  // namespace velaro::dl
