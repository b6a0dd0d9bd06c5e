// The commands that read the download table: dl_status and dl_reveal.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/app_state.h"
#include "platform/shell.h"

namespace velaro::app {

// Every entry, oldest first, with the keys id, name, state, done, total, path
// and err in that order (the address is never shown).
nlohmann::ordered_json dl_status(const model::App& app);

// Shows a finished download's file in the file manager; replies at once on a
// refusal, else once the file manager has answered.
void dl_reveal(platform::Shell& shell, const model::App& app, std::string_view id,
               std::function<void(platform::CommandReply)> reply);

}  // namespace velaro::app
