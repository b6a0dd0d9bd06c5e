// The application context of this build, made once per test program.
#pragma once

#include "context/assets.h"
#include "context/config.h"

namespace velaro::testing {

inline const context::AppContext& test_context() {
  static const auto ctx = context::build_context(context::embedded_assets());
  return ctx;
}

}  // namespace velaro::testing
