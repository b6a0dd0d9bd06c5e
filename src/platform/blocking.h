// Handing blocking work to the blocking pool from a task, without a thread
// that waits for it.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/shell.h"
#include "util/once.h"

namespace velaro::platform {

// Runs `work` on the blocking pool, then `then` with its result on a task
// worker. The error is the text of what `work` threw, or
// kBackgroundTaskFailed when either step was dropped: `then` runs exactly
// once, on whichever thread lets the dropped step go.
template <typename F, typename G>
void run_blocking_then(Runtime& runtime, F work, G then) {
  using T = std::invoke_result_t<F&>;
  using Result = std::expected<T, std::string>;
  // `then` answers its caller; it has nobody to throw to.
  util::Once<Result> once(
      [then = std::move(then)](Result result) mutable {
        try {
          then(std::move(result));
        } catch (...) {
        }
      },
      [] { return Result(std::unexpected(std::string(kBackgroundTaskFailed))); });
  runtime.spawn_blocking([&runtime, once = std::move(once), work = std::move(work)]() mutable {
    std::optional<Result> result;
    try {
      result.emplace(work());
    } catch (const std::exception& e) {
      result.emplace(std::unexpected(std::string(e.what())));
    } catch (...) {
      result.emplace(std::unexpected(std::string("unknown exception")));
    }
    runtime.spawn([once = std::move(once), result = std::move(*result)]() mutable {
      once(std::move(result));
    });
  });
}

}  // namespace velaro::platform
