// The files that downloads of the web view were given, by their entries' ids, until each
// ends. The web view writes straight to that name, so a download that fails must take its
// file along, as a transfer of the command removes its ".part".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dl/download_folder.h"

namespace velaro::dl {

class WebDownloadFiles {
 public:
  // `name` within the open `folder`: the file that was made to hold the name.
  void add(std::string id, const DownloadFolder& folder, std::string name);
  // The download `id` has ended. When it failed, the regular file at its name goes,
  // removed beneath the folder it was made in; anything else there stays.
  void settle(const std::string& id, bool failed);

 private:
  struct File {
    std::string id;
    std::shared_ptr<const OwnedFd> dir;
    std::string name;
  };
  std::mutex mu_;
  std::vector<File> files_;  // guarded by mu_
};

}  // namespace velaro::dl
