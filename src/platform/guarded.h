// Failure reporting for code that runs behind a C callback, a thread or a
// handler of the program, where nothing may escape.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

namespace velaro::platform {

inline void log_failure(const char* where, const std::string& what) {
  std::fprintf(stderr, "velaro: %s: %s\n", where, what.c_str());
}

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

}  // namespace velaro::platform
