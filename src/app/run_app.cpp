/*
 * Starts the program. It builds the application context on a thread with a large stack, assembles
 * the shell configuration with its handlers, site and user agent, hands it to the runner and exits
 * with the runner's code. The context is a function-local static, so the pointers the
 * configuration keeps into it (grant, assets) stay valid for the whole run. Failing to create the
 * thread, build the context or start the shell writes to stderr and ends the process with code
 * 101.
 */
#include "app/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/deep_links.h"
#include "app/dispatch.h"
#include "app/printing.h"
#include "app/setup.h"
#include "context/assets.h"
#include "context/config.h"
#include "dl/program_state.h"
#include "net/http_client.h"
#include "util/system_error.h"

namespace velaro::app {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// _Exit skips destructors and atexit handlers, so stderr is flushed by hand just before it.
[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  std::optional<context::AppContext> result;
};

// Every exception is caught here, since one escaping a pthread entry function would terminate the
// process. An empty result reports the failure to the joining thread.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = context::build_context(context::embedded_assets());
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

// The context is built on a thread of its own with a fixed 8 MiB stack, so its room does not
// depend on the first thread's (1 MiB on Windows, `ulimit -s` here). It needs little today: no
// recursion or large frames, and it runs on the smallest stack pthreads allows.
context::AppContext build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  ContextJob job;
  pthread_t thread;
  // The attribute is destroyed on the failing path as well, because fatal does not return.
  if (int err = pthread_create(&thread, &attr, &build_context_thread, &job); err != 0) {
    pthread_attr_destroy(&attr);
    fatal(std::string("unable to create thread with 8MiB stack: ") + util::system_error_text(err));
  }
  pthread_attr_destroy(&attr);
  // Joining makes the thread's write to job visible before job is read here.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

}  // namespace

bool track_main_window_only(std::string_view label) { return label == context::kMainLabel; }

void exit_on_main_close(platform::Shell& shell, platform::Window& window,
                        const platform::WindowEvent& event) {
  // Closing any other window, such as a pop-up or the print window, does not end the program.
  if (event.kind == platform::WindowEventKind::CloseRequested &&
      window.label() == context::kMainLabel) {
    shell.exit(0);
  }
}

void shut_down_app(platform::Shell& shell) {
  // Acts only when the state exists and holds an HTTP client; otherwise shutdown does nothing
  // here.
  if (auto app = dl::try_app_state(shell); app && app->http_client) app->http_client->shut_down();
}

model::Site build_site() {
  const std::string host(context::site_host());
  return model::make_site(host, "https://" + host);
}

std::string build_user_agent() {
  // No WebView2 runtime on this platform to ask for its version.
  return model::make_user_agent(std::nullopt, context::kVersion);
}

platform::ShellConfig make_shell_config(std::string user_agent, model::Site site,
                                        const context::AppContext& app_context) {
  platform::ShellConfig config;
  config.product_name = std::string(context::kProductName);
  config.identifier = std::string(context::kIdentifier);
  config.deep_link_schemes = {std::string(context::kDeepLinkScheme)};
  config.window_state_file = ".window-state.json";
  config.window_state_filter = &track_main_window_only;
  config.on_second_instance = &on_second_instance;
  config.schemes[std::string(kPrintScheme)] = &serve_print_page;
  // The grant is captured by pointer into the static context, so every invocation is checked
  // against that one grant.
  config.on_invoke = [grant = &app_context.permissions.grant](platform::Shell& shell,
                                                              platform::Invocation call) {
    gated_invoke(*grant, shell, std::move(call));
  };
  config.page_command_origins = context::remote_origins(app_context.permissions.grant);
  config.assets = &app_context.assets;
  config.window_icons = app_context.window_icons;
  // mutable lets the call move the captured user agent and site into setup instead of copying
  // them.
  config.setup = [ua = std::move(user_agent),
                  site = std::move(site)](platform::Shell& shell) mutable {
    return setup(shell, std::move(ua), std::move(site));
  };
  config.on_window_event = &exit_on_main_close;
  config.on_shutdown = &shut_down_app;
  config.warm_up = &net::HttpClient::prepare;
  return config;
}

void run_app(const ShellRunner& runner) {
  std::string user_agent = build_user_agent();
  model::Site site = build_site();
  // The shell keeps the context until the process ends.
  static const context::AppContext app_context = build_context_on_thread();
  platform::ShellConfig config =
      make_shell_config(std::move(user_agent), std::move(site), app_context);

  auto outcome = runner(std::move(config));
  if (!outcome) fatal("không khởi động được Velaro: " + outcome.error());
  std::fflush(stdout);
  std::fflush(stderr);
  // The runner's code becomes the process exit code, so run_app never returns.
  std::exit(*outcome);
}

}  // namespace velaro::app
