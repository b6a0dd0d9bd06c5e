// The command that describes the program and the system it runs on.
#pragma once

#include <nlohmann/json.hpp>

#include "model/app_state.h"
#include "platform/shell.h"

namespace velaro::app {

// Eight keys: app, arch, dl_dir, engine, ext_login, os, os_name, webview.
nlohmann::json info(platform::Shell& shell, model::App& app);

}  // namespace velaro::app
