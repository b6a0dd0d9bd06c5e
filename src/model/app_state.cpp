#include "model/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace velaro::model {

bool may_be_foreign_frame(const Site& site, std::string_view app_page_origin,
                          const platform::RequestSource& source) {
  if (source.main_frame == true) return false;
  for (const auto& origin : source.frame_origins) {
    if (origin == app_page_origin) continue;
    // An origin has no path; "null" and other opaque ones do not parse as the site's.
    auto parsed = util::Url::parse(origin);
    if (!parsed || !is_allowed_url(site, *parsed)) return true;
  }
  return false;
}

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
