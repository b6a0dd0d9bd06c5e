// The download command: checks the address, prepares the folder, registers
// the entry and starts the transfer, answering with the entry's id at once.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/app_state.h"
#include "platform/shell.h"

namespace velaro::dl {

// Runs on a task worker and answers through `reply` once the transfer has
// started (or with the refusal). No thread waits for the folder or the
// cookie query meanwhile.
void download(platform::Shell& shell, std::shared_ptr<model::App> app, std::string_view url,
              std::string_view name, std::string_view sub,
              std::function<void(platform::CommandReply)> reply);

}  // namespace velaro::dl
