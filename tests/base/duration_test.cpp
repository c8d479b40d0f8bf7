#include "base/duration.hpp"

#include <gtest/gtest.h>

namespace wyn {
namespace {

using Clock = std::chrono::steady_clock;

// A limit such as Duration::max() means no limit; adding it to now would
// overflow into the past and end the wait at once.
TEST(DeadlineAfter, AHugeLimitEndsAtTheClocksEnd) {
  EXPECT_EQ(deadline_after(Duration::max()), Clock::time_point::max());
  EXPECT_EQ(deadline_after(Duration::max() - std::chrono::seconds(1)), Clock::time_point::max());
}

TEST(DeadlineAfter, AnOrdinaryLimitIsCountedFromNow) {
  const auto before = Clock::now();
  const auto deadline = deadline_after(std::chrono::seconds(30));
  const auto after = Clock::now();
  EXPECT_GE(deadline, before + std::chrono::seconds(30));
  EXPECT_LE(deadline, after + std::chrono::seconds(30));
}

}  // namespace
}  // namespace wyn
