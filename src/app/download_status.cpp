/*
 * Turns the download table into page replies. dl_status copies the entries and writes each one as
 * an ordered JSON object. dl_reveal looks one entry up by id, resolves its path and asks the shell
 * to show it, then answers through the callback.
 */
#include "app/download_status.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "model/download_table.h"

namespace velaro::app {

namespace {

// Each of the three states has its own fixed word, so every case returns before the unreachable
// marker.
std::string_view state_text(model::DlState state) {
  switch (state) {
    case model::DlState::Run:
      return "run";
    case model::DlState::Done:
      return "done";
    case model::DlState::Err:
      return "err";
  }
  std::unreachable();
}

}  // namespace

// Makes one array element per copied entry, in the copied order; an empty table gives an empty
// array, not null.
nlohmann::ordered_json dl_status(const model::App& app) {
  // Copied under the lock, written after it.
  const std::vector<model::DlEntry> entries = model::download_entries(app.download_table);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json item;
    item["id"] = e.id;
    item["name"] = e.name;
    item["state"] = state_text(e.state);
    item["done"] = e.done;
    item["total"] = e.total;
    item["path"] = e.path;
    item["err"] = e.err;
    list.push_back(std::move(item));
  }
  return list;
}

void dl_reveal(platform::Shell& shell, const model::App& app, std::string_view id,
               std::function<void(platform::CommandReply)> reply) {
  constexpr std::string_view kGone = "Tệp không còn trên máy (đã bị xoá hoặc di chuyển).";
  auto entry = model::find_download(app.download_table, id);
  if (!entry) return reply(std::unexpected("Không tìm thấy tệp này."));
  // A running or failed entry gets the same refusal as a vanished file, because only a finished
  // download has a file to show.
  if (entry->state != model::DlState::Done) return reply(std::unexpected(std::string(kGone)));
  // The system gets the path that was checked, with no link left in it to swap.
  std::error_code error;
  // canonical fails when the file no longer exists, so a deleted or moved file ends in the same
  // refusal.
  const std::filesystem::path path = std::filesystem::canonical(entry->path, error);
  if (error) return reply(std::unexpected(std::string(kGone)));
  shell.reveal_file(path, [reply = std::move(reply)](std::expected<void, std::string> shown) {
    if (!shown) return reply(std::unexpected("Không mở được thư mục: " + shown.error()));
    reply(nlohmann::json(true));
  });
}

}  // namespace velaro::app
