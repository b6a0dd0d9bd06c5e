/*
 * Hands user-supplied targets to the system. open_external trims and parses a URL, then passes it
 * to open_external_url, which applies the scheme list. open_path makes sure the download folder
 * exists and resolves both the folder and the requested path through canonical. Only then does it
 * ask the shell to show a folder or reveal a file, replying through the callback exactly once.
 */
#include "app/link_commands.h"

#include <filesystem>
#include <system_error>

#include "app/navigation.h"
#include "util/text.h"
#include "util/url.h"

namespace velaro::app {

namespace {

namespace fs = std::filesystem;

std::string only_download_folder() { return "Chỉ mở được thư mục tải về của Velaro."; }

// Any ".." component refuses the path before resolution, even one that would lead back inside the
// folder.
bool has_parent_component(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// Component by component, so "/a/bc" is not inside "/a/b"; the folder itself is.
bool is_within(const fs::path& inner, const fs::path& folder) {
  // Walks the folder's components against the start of inner. For folder /a/b, inner /a/b/c
  // passes, while /a/bc fails where "bc" meets "b".
  auto it = inner.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (it == inner.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace

std::expected<nlohmann::json, std::string> open_external(platform::Shell& shell,
                                                         const std::string& url) {
  auto address = util::Url::parse(util::trim_white_space(url));
  if (!address) return std::unexpected(std::string("Địa chỉ không hợp lệ."));
  if (auto opened = open_external_url(shell, *address); !opened) {
    return std::unexpected(opened.error());
  }
  return true;
}

void open_path(platform::Shell& shell, model::App& app, const std::string& path,
               std::function<void(platform::CommandReply)> reply) {
  const fs::path folder = model::resolve_download_dir(app.settings_store);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return reply(std::unexpected("Không tạo được thư mục tải về: " + ec.message()));

  const std::string_view trimmed = util::trim_white_space(path);
  // An empty or whitespace-only path means the download folder itself.
  const fs::path target = trimmed.empty() ? folder : fs::path(std::string(trimmed));
  if (has_parent_component(target)) return reply(std::unexpected(only_download_folder()));

  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return reply(std::unexpected(only_download_folder()));
  // canonical also fails on a path that does not exist, so a missing target gets the same refusal.
  const fs::path real_target = fs::canonical(target, ec);
  if (ec) return reply(std::unexpected(only_download_folder()));
  if (!is_within(real_target, real_folder)) return reply(std::unexpected(only_download_folder()));

  auto answered = [reply = std::move(reply)](std::expected<void, std::string> opened) {
    if (!opened) return reply(std::unexpected("Không mở được thư mục: " + opened.error()));
    reply(nlohmann::json(true));
  };
  // The system gets the path that was checked: the one as written may be swapped for a
  // link out of the folder in the meantime.
  if (fs::is_directory(real_target, ec)) {
    shell.show_folder(real_target, std::move(answered));
  } else {
    shell.reveal_file(real_target, std::move(answered));
  }
}

}  // namespace velaro::app
