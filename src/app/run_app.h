#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "context/config.h"
#include "model/site.h"
#include "platform/shell.h"

namespace velaro::app {

// Builds the shell from the configuration and runs its loop; gives the exit
// code, or the shell's description of why it could not be built.
using ShellRunner = std::function<std::expected<int, std::string>(platform::ShellConfig)>;

[[noreturn]] void run_app(const ShellRunner& runner);

bool track_main_window_only(std::string_view label);
void exit_on_main_close(platform::Shell& shell, platform::Window& window,
                        const platform::WindowEvent& event);

// On the way out, before the runtime stops: ends the HTTP client's transfers,
// so the tasks waiting on them finish; the state goes after the runtime.
void shut_down_app(platform::Shell& shell);

// The site and user agent of this build.
model::Site build_site();
std::string build_user_agent();

// Services, schemes and handlers that run_app hands the shell; setup gets the
// user agent and the site. The context must outlive the shell.
platform::ShellConfig make_shell_config(std::string user_agent, model::Site site,
                                        const context::AppContext& app_context);

}  // namespace velaro::app
