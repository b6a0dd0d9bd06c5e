// What the shell keeps for the program from setup until its runtime has
// stopped: the application state and the download parts made with it.
#pragma once

#include <memory>

#include "dl/part_files.h"
#include "dl/web_download_files.h"
#include "dl/write_lanes.h"
#include "model/app_state.h"
#include "platform/shell.h"

namespace velaro::dl {

struct ProgramState {
  std::shared_ptr<model::App> app;
  std::shared_ptr<WriteLanes> write_lanes = std::make_shared<WriteLanes>(kWriteLanes);
  // Dropped with the state, once no transfer runs any more.
  std::shared_ptr<PartFiles> part_files = std::make_shared<PartFiles>();
  std::shared_ptr<WebDownloadFiles> web_files = std::make_shared<WebDownloadFiles>();
};

// Hands the shell the state; the first one given stays.
void manage_app_state(platform::Shell& shell, std::shared_ptr<model::App> app);
// Null until setup has handed it over.
std::shared_ptr<ProgramState> try_program_state(platform::Shell& shell);
std::shared_ptr<model::App> try_app_state(platform::Shell& shell);
// Ends the process when setup has not handed the state over yet.
model::App& app_state(platform::Shell& shell);
[[noreturn]] void app_state_missing();

// Whether the asking document may act outside the page (hand an address to
// the system, open a window, save a file): the site's and the application
// pages' own documents may; a document that may be another origin's only on
// a gesture of the user, which the act uses up.
bool may_act_outside_page(platform::Shell& shell, model::App& app, const model::Site& site,
                          const platform::RequestSource& source);

}  // namespace velaro::dl
