/*
 * Checks TRefusedCallBound, which lets through the first refusal for each caller, session and
 * status within a window and counts the repeats, then reports that count with the first refusal
 * after the window ends. Each bound reads the fixture's FNow through a clock lambda, so every case
 * sets the time exactly. The second test uses a table of two entries to show which entry is
 * dropped when it is full.
 */
#include "host/refused_call_bound.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scrivana {
namespace {

using namespace std::chrono_literals;

class TRefusedCallBoundTest : public ::testing::Test {
protected:
  TRefusedCallBound::TClock Clock() {
    // The time is a fixed offset from the steady clock's epoch, so changing FNow changes what the
    // bound sees; the lambda captures this, so the fixture must outlive every bound made with it.
    return [this] { return std::chrono::steady_clock::time_point() + FNow; };
  }
  std::chrono::seconds FNow{1000};
};

TEST_F(TRefusedCallBoundTest, WritesOnePerCallerSessionAndStatusInAWindowAndCountsTheRest) {
  TRefusedCallBound bound(60s, TRefusedCallBound::DefaultCapacity, Clock());
  struct TCase {
    const char* what;
    std::chrono::seconds at;
    std::string caller;
    std::uint32_t sid;
    int status;
    std::optional<std::uint64_t> expected; // nullopt: left out
  };
  const TCase cases[] = {
      {"the first refusal", 0s, "10.0.0.1", 7, 401, 0},
      {"the same again", 1s, "10.0.0.1", 7, 401, std::nullopt},
      {"the same, last second of the window", 59s, "10.0.0.1", 7, 401, std::nullopt},
      {"another status", 59s, "10.0.0.1", 7, 403, 0},
      {"another session", 59s, "10.0.0.1", 8, 401, 0},
      {"another caller", 59s, "10.0.0.2", 7, 401, 0},
      {"a caller whose text runs into the session's", 59s, "7 401 10.0.0.1", 7, 401, 0},
      {"the window over: written with the two left out", 60s, "10.0.0.1", 7, 401, 2},
      {"the new window", 61s, "10.0.0.1", 7, 401, std::nullopt},
      {"long after: the one left out", 1000s, "10.0.0.1", 7, 401, 1},
      {"nothing left out since", 2000s, "10.0.0.1", 7, 401, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case counts from the same base of 1000s, so the window opened at 0s is over at 60s;
    // that refusal is written carrying 2, the ones counted at 1s and 59s.
    FNow = 1000s + c.at;
    EXPECT_EQ(bound.Admit(c.caller, c.sid, c.status), c.expected);
  }
}

TEST_F(TRefusedCallBoundTest, ForgetsWhatCarriesNothingBeforeACountWhenFull) {
  TRefusedCallBound bound(60s, 2, Clock());
  EXPECT_EQ(bound.Admit("a", 1, 401), 0u);
  EXPECT_EQ(bound.Admit("b", 1, 401), 0u);
  EXPECT_EQ(bound.Admit("b", 1, 401), std::nullopt); // b carries a count now
  FNow += 60s;
  // Full: a's window is over with nothing left out, so a goes and b keeps its count.
  EXPECT_EQ(bound.Admit("c", 1, 401), 0u);
  FNow += 1s;
  EXPECT_EQ(bound.Admit("b", 1, 401), 1u);
  FNow += 1s;
  // Full with both windows running: the one that started first (c) is forgotten for a.
  EXPECT_EQ(bound.Admit("a", 1, 401), 0u);
  EXPECT_EQ(bound.Admit("b", 1, 401), std::nullopt);
  EXPECT_EQ(bound.Admit("c", 1, 401), 0u) << "c was forgotten: written as a first refusal";
}

} // namespace
} // namespace scrivana
