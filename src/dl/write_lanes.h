// A fixed number of lanes on the runtime's blocking pool for download file
// work, so that any number of transfers keeps the same number of threads.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/shell.h"

namespace velaro::dl {

inline constexpr std::size_t kWriteLanes = 4;

class WriteLanes : public std::enable_shared_from_this<WriteLanes> {
 public:
  explicit WriteLanes(std::size_t lanes) : lanes_(lanes) {}

  // Runs `task` on the blocking pool once a lane is free, in arrival order.
  void push(platform::Runtime& runtime, std::function<void()> task);

 private:
  void run_lane();

  const std::size_t lanes_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  std::size_t running_ = 0;                  // guarded by mu_
};

}  // namespace velaro::dl
