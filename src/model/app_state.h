// The one application state of the process, made by setup and kept by the
// shell until exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/download_table.h"
#include "model/settings.h"
#include "model/site.h"
#include "net/http_client.h"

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

  // Gestures that documents of other origins have used up.
  GestureLedger gestures;

  // Adds one and gives the new value.
  std::uint32_t next_window_number() { return window_counter.fetch_add(1) + 1; }
};

}  // namespace velaro::model
