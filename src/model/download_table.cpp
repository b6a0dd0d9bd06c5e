/*
 * Keeps this run's download entries in a vector behind the table's mutex. register_download
 * appends a running entry and trims finished ones past the limit. find_download and
 * download_entries hand out copies, and the error setters go through update_download, so every
 * change happens under that same lock. Ids come from an atomic counter and need no lock.
 */
#include "model/download_table.h"

#include <string>

#include "util/text.h"

namespace velaro::model {

std::string register_download(DownloadTable& table, std::string_view url, std::string_view name,
                              const std::filesystem::path& path) {
  // Numbered outside the lock: ids stay unique, entries may land out of number order.
  const std::uint64_t n = table.next_download_id.fetch_add(1) + 1;
  DlEntry entry;
  entry.id = "d" + std::to_string(n);
  entry.name = name;
  entry.path = path_text(path);
  entry.url = url;
  std::string id = entry.id;

  std::lock_guard guard(table.lock);
  auto& entries = table.entries;
  entries.push_back(std::move(entry));
  // With a limit of 200 and 201 entries where the first is running and the second is done, excess
  // is 1: the first is kept and the second dropped. When too few entries have finished, the table
  // stays above the limit.
  if (entries.size() > kDownloadTableLimit) {
    // Drop the oldest finished entries; a running one stays whatever the count.
    std::size_t excess = entries.size() - kDownloadTableLimit;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (excess > 0 && entries[i].state != DlState::Run) {
        --excess;
        continue;
      }
      // Compacting in place keeps the rest oldest first; an entry is moved only once an earlier
      // slot has been freed.
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.resize(kept);
  }
  return id;
}

std::optional<DlEntry> find_download(const DownloadTable& table, std::string_view id) {
  std::lock_guard guard(table.lock);
  for (const auto& e : table.entries) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

std::vector<DlEntry> download_entries(const DownloadTable& table) {
  std::lock_guard guard(table.lock);
  return table.entries;
}

void set_download_error(DownloadTable& table, std::string_view id, std::string_view message) {
  update_download(table, id, [&](DlEntry& e) {
    e.state = DlState::Err;
    e.err = message;
  });
}

void set_download_write_error(DownloadTable& table, std::string_view id,
                              const std::error_code& error) {
  set_download_error(table, id, "Không ghi được tệp: " + error.message());
}

std::string path_text(const std::filesystem::path& path) {
  return util::replace_invalid_utf8(path.string());
}

}  // namespace velaro::model
