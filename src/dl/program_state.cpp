#include "dl/program_state.h"

#include <cstdio>
#include <cstdlib>

namespace velaro::dl {

// The only writer of the shell's slot, so the reads below know its type.
void manage_app_state(platform::Shell& shell, std::shared_ptr<model::App> app) {
  auto state = std::make_shared<ProgramState>();
  state->app = std::move(app);
  shell.manage(std::move(state));
}

std::shared_ptr<ProgramState> try_program_state(platform::Shell& shell) {
  return std::static_pointer_cast<ProgramState>(shell.managed_state());
}

std::shared_ptr<model::App> try_app_state(platform::Shell& shell) {
  auto state = try_program_state(shell);
  return state ? state->app : nullptr;
}

model::App& app_state(platform::Shell& shell) {
  auto app = try_app_state(shell);
  if (!app) app_state_missing();
  // The shell keeps the state until the process ends.
  return *app;
}

bool may_act_outside_page(platform::Shell& shell, model::App& app, const model::Site& site,
                          const platform::RequestSource& source) {
  const model::RequestOrigins origins{source.main_frame, source.frame_origins,
                                      source.document_origins, source.related_origins};
  if (!model::may_be_foreign_frame(site, shell.app_page_origin(), origins)) return true;
  // One act per gesture: a handler that asks five times gets one.
  return source.user_gesture && app.gestures.take(source.gesture);
}

void app_state_missing() {
  std::fputs("state() called before manage() for velaro_lib::App\n", stderr);
  std::abort();
}

}  // namespace velaro::dl
