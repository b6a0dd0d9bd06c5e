// Runs the default GLib main context in tests.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace velaro::gtk_test {

// Iterates the default main context until `done` or the limit; true when done.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

}  // namespace velaro::gtk_test
