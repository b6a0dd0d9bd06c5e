#pragma once

#include <expected>
#include <string>

#include "model/site.h"
#include "platform/shell.h"

namespace velaro::app {

// Runs once on the UI thread before any window: builds the application state
// and makes sure the window "main" exists.
std::expected<void, std::string> setup(platform::Shell& shell, std::string user_agent,
                                       model::Site site);

}  // namespace velaro::app
