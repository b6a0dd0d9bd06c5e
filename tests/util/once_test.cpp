/*
 * Tests Once<T>, a reply wrapper whose copies all share one state. The first call made through any
 * copy reaches the reply, and later calls are dropped. If the last copy is destroyed without a
 * call, the fallback's value is sent instead. Calls that race from several threads still reach the
 * reply only once.
 */
#include "util/once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velaro::util {
namespace {

TEST(Once, FirstCallWinsAndCopiesShareIt) {
  std::vector<int> got;
  Once<int> once([&](int v) { got.push_back(v); }, [] { return -1; });
  // copy shares the pending state with once rather than holding its own, so calling either copy
  // settles both.
  auto copy = once;
  EXPECT_TRUE(once.pending());
  copy(1);
  once(2);
  EXPECT_FALSE(copy.pending());
  EXPECT_EQ(got, std::vector<int>{1});
}

TEST(Once, LastCopyUncalledSendsTheFallback) {
  std::vector<std::string> got;
  {
    Once<std::string> once([&](std::string v) { got.push_back(v); }, [] { return "dropped"; });
    auto copy = once;
  }
  EXPECT_EQ(got, std::vector<std::string>{"dropped"});
}

TEST(Once, ARacingCallAnswersOnce) {
  std::atomic<int> calls{0};
  {
    Once<int> once([&](int) { ++calls; }, [] { return 0; });
    std::vector<std::thread> threads;
    // Each thread captures its own copy of once, so eight copies race on the one shared state.
    for (int i = 0; i < 8; ++i) threads.emplace_back([once, i] { once(i); });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(calls.load(), 1);
}

TEST(Once, AThrowingFallbackReplyDoesNotEscape) {
  // The reply throws when the destructor sends the fallback, and the destructor must not let that
  // throw out.
  EXPECT_NO_THROW({ Once<int> once([](int) { throw 1; }, [] { return 0; }); });
}

}  // namespace
}  // namespace velaro::util
