#include "platform/access/failure_limiter.h"

#include <gtest/gtest.h>

namespace scrivana::access {
namespace {

using namespace std::chrono_literals;

TEST(FailureLimiterTest, TooManyWrongAnswersLockTheKeyForAWhile) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TFailureLimiter limiter(5, 15min, [&] { return now; });
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(limiter.NoteFailure(1));
  EXPECT_FALSE(limiter.IsLocked(1));
  EXPECT_TRUE(limiter.NoteFailure(1)) << "the fifth locks";
  EXPECT_TRUE(limiter.IsLocked(1));
  EXPECT_FALSE(limiter.IsLocked(2)) << "another key is not touched";
  now += 15min - 1s;
  EXPECT_TRUE(limiter.IsLocked(1));
  now += 1s;
  EXPECT_FALSE(limiter.IsLocked(1));
  // The count starts again: four more do not lock.
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(limiter.NoteFailure(1));
  EXPECT_FALSE(limiter.IsLocked(1));
  // A right answer forgets the wrong ones before it.
  limiter.NoteSuccess(1);
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(limiter.NoteFailure(1));
  EXPECT_TRUE(limiter.NoteFailure(1));
}

} // namespace
} // namespace scrivana::access
