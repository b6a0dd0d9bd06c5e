// The boot page's two commands: is the site there, and where to go next.
#pragma once

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "model/app_state.h"

namespace velaro::app {

inline constexpr std::chrono::milliseconds kCheckServerLimit{12'000};

// Blocking: run it on a worker. `true` when the site answers with a status
// below 500; otherwise one of the boot page's messages.
std::expected<nlohmann::json, std::string> check_server(
    model::App& app, std::chrono::milliseconds limit = kCheckServerLimit);

// The stored sign-in target, taken once, else the site's desktop page.
std::string boot_target(model::App& app);

}  // namespace velaro::app
