// Failure reporting for code that runs inside GTK's C callbacks.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

namespace velaro::platform::gtk {

inline void log_failure(const char* where, const std::string& what) {
  std::fprintf(stderr, "velaro: %s: %s\n", where, what.c_str());
}

// C callbacks must not let anything escape into GTK.
template <typename F>
void guarded(const char* where, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    log_failure(where, e.what());
  } catch (...) {
    log_failure(where, "unknown exception");
  }
}

}  // namespace velaro::platform::gtk
