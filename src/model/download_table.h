// The in-memory table of this run's downloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velaro::model {

// Written as "run", "done" and "err" where the table leaves the program.
enum class DlState { Run, Done, Err };

struct DlEntry {
  std::string id;
  std::string name;
  DlState state = DlState::Run;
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

// Entries beyond this many are dropped, oldest first, once they no longer run.
inline constexpr std::size_t kDownloadTableLimit = 200;

// Appends a running entry and gives its id ("d1", "d2", ...).
std::string register_download(DownloadTable& table, std::string_view url, std::string_view name,
                              const std::filesystem::path& path);

// A copy of the entry whose id matches byte for byte.
std::optional<DlEntry> find_download(const DownloadTable& table, std::string_view id);

// Every entry, oldest first, copied under the lock.
std::vector<DlEntry> download_entries(const DownloadTable& table);

// Runs `change` on the first entry with the id, under the lock; false when there is none.
// `change` must only touch the entry (no file access, no waits).
template <typename F>
bool update_download(DownloadTable& table, std::string_view id, F&& change) {
  std::lock_guard guard(table.lock);
  for (auto& e : table.entries) {
    if (e.id == id) {
      change(e);
      return true;
    }
  }
  return false;
}

// The entry fails with the message; its name, path and counts stay.
void set_download_error(DownloadTable& table, std::string_view id, std::string_view message);
// "Không ghi được tệp: {}" with the system's text for the error.
void set_download_write_error(DownloadTable& table, std::string_view id,
                              const std::error_code& error);

// A path as text, with what UTF-8 cannot hold replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velaro::model
