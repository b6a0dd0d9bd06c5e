#include "model/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace velaro::model {

std::shared_ptr<App> try_app_state(platform::Shell& shell) { return shell.try_state<App>(); }

App& app_state(platform::Shell& shell) {
  auto app = try_app_state(shell);
  if (!app) app_state_missing();
  // The registry keeps the state until the process ends.
  return *app;
}

void app_state_missing() {
  std::fputs("state() called before manage() for velaro_lib::App\n", stderr);
  std::abort();
}

}  // namespace velaro::model
