// The ".part" files of transfers that have not ended. A transfer cut by the
// quit may never run its own clean-up (its next step is dropped with the
// runtime), so the files still listed are removed when the list goes: it goes
// with the program's state, which the shell lets go after every task has ended.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dl/download_folder.h"

namespace velaro::dl {

class PartFiles {
 public:
  PartFiles() = default;
  PartFiles(const PartFiles&) = delete;
  PartFiles& operator=(const PartFiles&) = delete;
  // Removes every file still listed.
  ~PartFiles();

  // `name` within the open `folder`.
  void add(const DownloadFolder& folder, const std::string& name);
  // The transfer has ended: its file was moved, removed or is kept.
  void forget(const DownloadFolder& folder, const std::string& name);

 private:
  struct Part {
    std::shared_ptr<const OwnedFd> dir;
    std::string name;
  };
  std::mutex mu_;
  std::vector<Part> parts_;  // guarded by mu_
};

}  // namespace velaro::dl
