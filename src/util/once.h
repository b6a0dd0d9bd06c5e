// A reply that goes out exactly once: the first call wins, later calls are
// dropped, and when the last copy goes uncalled the fallback is sent instead,
// so a caller waiting on it is never left without an answer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace velaro::util {

template <typename R>
class Once {
 public:
  using Fn = std::function<void(R)>;
  using Fallback = std::function<R()>;

  Once() = default;
  Once(Fn fn, Fallback fallback)
      : state_(std::make_shared<State>(std::move(fn), std::move(fallback))) {}

  // Thread-safe; the reply runs on the calling thread, outside the lock.
  void operator()(R value) const {
    if (!state_) return;
    if (auto fn = state_->take()) fn(std::move(value));
  }

  // True until a copy has answered.
  bool pending() const { return state_ && state_->pending(); }

 private:
  struct State {
    State(Fn f, Fallback fb) : fn(std::move(f)), fallback(std::move(fb)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      // Nobody to throw to from here.
      try {
        if (fn && fallback) fn(fallback());
      } catch (...) {
      }
    }
    Fn take() {
      std::lock_guard lock(mutex);
      return std::exchange(fn, nullptr);
    }
    bool pending() {
      std::lock_guard lock(mutex);
      return static_cast<bool>(fn);
    }
    std::mutex mutex;
    Fn fn;
    Fallback fallback;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velaro::util
