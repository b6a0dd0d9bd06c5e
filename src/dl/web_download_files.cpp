#include "dl/web_download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace velaro::dl {

void WebDownloadFiles::add(std::string id, const DownloadFolder& folder, std::string name) {
  std::lock_guard lock(mu_);
  files_.push_back(File{std::move(id), folder.fd, std::move(name)});
}

void WebDownloadFiles::settle(const std::string& id, bool failed) {
  File file;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.id == id; });
    if (it == files_.end()) return;
    file = std::move(*it);
    files_.erase(it);
  }
  if (!failed) return;
  // What the engine left there, or our empty claim; a folder or a link that took the
  // name meanwhile is not ours.
  struct stat st {};
  if (::fstatat(file.dir->get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode)) {
    ::unlinkat(file.dir->get(), file.name.c_str(), 0);
  }
}

}  // namespace velaro::dl
