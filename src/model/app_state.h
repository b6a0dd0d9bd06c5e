// The one application state of the process, made by setup and kept in the
// shell's state registry until exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/download_table.h"
#include "model/picked_folders.h"
#include "model/settings.h"
#include "model/site.h"
#include "net/http_client.h"
#include "platform/shell.h"

namespace velaro::model {

struct App {
  Site site;
  SettingsStore settings_store;
  DownloadTable download_table;
  std::shared_ptr<net::HttpClient> http_client;
  std::string user_agent;

  std::mutex pending_boot_target_lock;
  std::optional<std::string> pending_boot_target;  // guarded by its lock

  std::mutex print_page_lock;
  std::string print_page;  // guarded by its lock

  std::atomic<std::uint32_t> window_counter{0};

  PickedFolders picked_folders;

  // Adds one and gives the new value.
  std::uint32_t next_window_number() { return window_counter.fetch_add(1) + 1; }
  std::uint64_t next_download_number() { return download_table.next_download_id.fetch_add(1) + 1; }
};

// Whether a request may come from a frame of an origin other than the site's
// or the application pages'. A main frame never counts as such a frame.
bool may_be_foreign_frame(const Site& site, std::string_view app_page_origin,
                          const platform::RequestSource& source);

std::shared_ptr<App> try_app_state(platform::Shell& shell);
// Ends the process when setup has not registered the state yet.
App& app_state(platform::Shell& shell);
[[noreturn]] void app_state_missing();

}  // namespace velaro::model
