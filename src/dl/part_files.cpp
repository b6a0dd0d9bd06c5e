#include "dl/part_files.h"

#include <system_error>

namespace velaro::dl {

PartFiles::~PartFiles() {
  for (const auto& part : parts_) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  }
}

std::shared_ptr<PartFiles> PartFiles::of(platform::Shell& shell) {
  if (auto parts = shell.try_state<PartFiles>()) return parts;
  // The first registration wins when two threads get here at once.
  shell.manage(std::make_shared<PartFiles>());
  return shell.try_state<PartFiles>();
}

void PartFiles::add(const std::filesystem::path& part) {
  std::lock_guard lock(mu_);
  parts_.insert(part);
}

void PartFiles::forget(const std::filesystem::path& part) {
  std::lock_guard lock(mu_);
  if (auto it = parts_.find(part); it != parts_.end()) parts_.erase(it);
}

}  // namespace velaro::dl
