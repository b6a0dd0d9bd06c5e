#include "dl/web_download_policy.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "context/config.h"
#include "dl/download_folder.h"
#include "dl/file_naming.h"
#include "dl/program_state.h"
#include "dl/reserve.h"
#include "dl/transfer.h"
#include "model/download_table.h"
#include "model/settings.h"
#include "util/text.h"
#include "util/url.h"

namespace velaro::dl {

namespace fs = std::filesystem;

namespace {

// The address as the table keeps it: the URL parser's written form.
std::string address_text(const std::string& url) {
  if (auto parsed = util::Url::parse(url)) return parsed->href();
  return url;
}

void eval_in_main(platform::Shell& shell, std::string_view script) {
  if (auto main = shell.window(context::kMainLabel)) (void)main->eval(std::string(script));
}

bool blank(std::string_view text) { return util::trim_white_space(text).empty(); }

}  // namespace

platform::DownloadDestination handle_download_requested(platform::Shell& shell,
                                                        const platform::DownloadRequested& event) {
  auto state = try_program_state(shell);
  if (!state || !state->app) return {};
  const auto& app = state->app;
  // A document of another origin saves nothing without the user's gesture.
  if (!may_act_outside_page(shell, *app, app->site, event.source)) return {};
  auto opened = open_download_folder(model::open_download_dir(app->settings_store));
  if (!opened) {
    std::fprintf(stderr, "không tạo được thư mục tải về: %s\n", opened.error().message().c_str());
    return {};
  }
  // The engine writes by path: it gets the path the open folder has now, with no link in
  // it, and the name we made in that folder ourselves.
  DownloadFolder folder = std::move(*opened);
  if (auto now = current_path_of(folder.dir())) folder.path = std::move(*now);

  const std::string proposed = model::path_text(fs::path(event.suggested_name).filename());
  std::optional<std::string> url_name;
  if (auto parsed = util::Url::parse(event.url)) url_name = file_name_from_url(*parsed);
  // The suggestion stands in for the server's name: one that cleans to
  // nothing does not fall back to the address's.
  const std::string cleaned =
      pick_file_name("", blank(proposed) ? std::nullopt : std::optional(proposed), url_name);

  // The empty file holds the name until the web view writes over it, so two
  // downloads of one name at once get two files.
  fs::path path;
  // The engine's temporary name beside it must fit the file system too.
  const std::size_t suffix = event.name_suffix_bytes;
  const std::size_t spare = suffix > kPartSuffix.size() ? suffix - kPartSuffix.size() : 0;
  auto reserved = reserve_download_file(folder, cleaned, suffix);
  if (reserved) {
    path = reserved->final_path;
  } else {
    path = join_download_path(folder.path, unique_download_name(folder, cleaned, spare));
  }
  const std::string shown = path.filename().empty() ? cleaned : model::path_text(path.filename());
  std::string id =
      model::register_download(app->download_table, address_text(event.url), shown, path);
  // Only a name we made is ours to remove again.
  if (reserved) state->web_files->add(id, folder, reserved->final_name);
  eval_in_main(shell, kRingShowScript);
  return platform::DownloadDestination{path, std::move(id)};
}

void handle_download_finished(platform::Shell& shell, const platform::DownloadFinished& event) {
  auto state = try_program_state(shell);
  if (!state || !state->app) return;
  const auto& app = state->app;
  // By the id, not the address: a `download` call of the same address, or
  // a second link to it, has an entry of its own that this end must not take.
  const std::string& id = event.id;
  const auto entry = id.empty() ? std::nullopt : model::find_download(app->download_table, id);
  if (!entry || entry->state != model::DlState::Run) {
    state->web_files->settle(id, false);
    return;
  }

  std::optional<fs::path> path;
  if (!event.path.empty()) {
    path = event.path;
  } else if (!entry->path.empty()) {
    path = fs::path(entry->path);
  }
  std::uint64_t size = 0;
  bool exists = false;
  if (path) {
    std::error_code error;
    exists = fs::exists(*path, error) && !error;
    const auto bytes = fs::file_size(*path, error);
    if (!error) size = bytes;
  }
  const bool success = event.success && exists;
  // Counted first: the entry shows what had arrived when it failed.
  state->web_files->settle(id, !success);
  model::update_download(app->download_table, id, [&](model::DlEntry& e) {
    if (path) e.path = model::path_text(*path);
    e.done = size;
    e.total = size;
    e.state = success ? model::DlState::Done : model::DlState::Err;
    if (!success) e.err = "Tải không thành công.";
  });
  if (success) notify_download_finished(shell, entry->name);
  eval_in_main(shell, kRingHideScript);
}

}  // namespace velaro::dl
