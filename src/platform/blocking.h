// Waiting for a blocking-pool task from a task worker.
#pragma once

#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/shell.h"

namespace velaro::platform {

// Runs `work` on the blocking pool and waits for its result. The error is
// the text of what it threw, or of the broken promise when the pool dropped
// the task.
template <typename F>
auto run_blocking_and_wait(Runtime& runtime, F work)
    -> std::expected<std::invoke_result_t<F&>, std::string> {
  using T = std::invoke_result_t<F&>;
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  // The task holds the only reference: a dropped task breaks the promise.
  runtime.spawn_blocking([promise = std::move(promise), work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return result.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

}  // namespace velaro::platform
