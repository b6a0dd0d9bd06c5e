#include "dl/write_lanes.h"

#include <memory>
#include <utility>

namespace velaro::dl {

void WriteLanes::push(platform::Runtime& runtime, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    if (running_ >= lanes_) return;
    ++running_;
  }
  runtime.spawn_blocking([self = shared_from_this()] { self->run_lane(); });
}

// A lane runs queued tasks until none is left, then gives its thread back.
void WriteLanes::run_lane() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        --running_;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task must not throw; the lane goes on with the others.
    }
    task = nullptr;  // captured state is released outside the lock
  }
}

}  // namespace velaro::dl
