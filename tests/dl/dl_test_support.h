// Helpers for download tests: waiting for a transfer's end on a fake shell
// with real threads (and scratch folders, from support/temp_folder.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "dl/program_state.h"
#include "model/download_table.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace velaro::testing {

// Pumps the shell's UI thread until the entry has left "run" or the time is
// up; gives the entry as it then is. The shell runs real threads.
inline std::optional<model::DlEntry> wait_final(
    FakeShell& shell, const model::App& app, const std::string& id,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  ThreadedRuntime* runtime = shell.threaded_runtime();
  EXPECT_NE(runtime, nullptr) << "the shell runs no real threads";
  if (runtime != nullptr) {
    runtime->pump_until(
        [&] {
          auto entry = model::find_download(app.download_table, id);
          return entry && entry->state != model::DlState::Run;
        },
        limit);
  }
  return model::find_download(app.download_table, id);
}

}  // namespace velaro::testing
