// The in-memory table of this run's downloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velaro::model {

struct DlEntry {
  std::string id;
  std::string name;
  std::string state;  // "run", "done" or "err"
  std::string path;
  std::string err;
  std::string url;  // for matching web-view completions; never reported
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct DownloadTable {
  mutable std::mutex lock;
  std::vector<DlEntry> entries;  // guarded by lock, oldest first
  std::atomic<std::uint64_t> next_download_id{0};
};

}  // namespace velaro::model
