#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dl/write_lanes.h"
#include "support/fake_platform.h"

namespace {

using velaro::dl::WriteLanes;

// Many more tasks than lanes, on a runtime that gives each task a thread of
// its own: never more than the lanes run at once, and all of them run.
TEST(WriteLanes, RunEveryTaskOnAtMostTheLanes) {
  velaro::testing::ThreadedRuntime runtime;
  auto lanes = std::make_shared<WriteLanes>(3);
  constexpr int kTasks = 60;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    lanes->push(runtime, [&] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --running;
      ++finished;
    });
  }
  for (int i = 0; i < 5000 && finished.load() < kTasks; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(finished.load(), kTasks);
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);  // the lanes do run side by side
}

}  // namespace
