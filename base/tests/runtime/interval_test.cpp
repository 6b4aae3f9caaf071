/*
 * Tests Interval, which hands out ticks on a fixed grid of its period from a start point on a
 * ManualClock. Each `poll_tick` returns true for one due tick that was not yet delivered. Missed
 * ticks come out back to back without moving the grid, and `next_deadline` gives the next grid
 * point.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/runtime/interval.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;

struct IntervalCase {
  const char* name;
  std::vector<Duration> advances;  // clock moves before each round of polling
  std::vector<int> ticks;          // ticks delivered back to back after each advance
  Duration next_after;             // next deadline, relative to the start, at the end
};

// With a 60s period, "busy for four periods" moves from 0 to 245s. Ticks at 60, 120, 180 and 240
// are due, so 4 come at once and the next is at 300. "Busy between ticks" reaches 60 and then 190,
// so ticks 120 and 180 come out together and the next is at 240.
TEST(Interval, TicksStayOnTheGridAndMissedOnesComeBackToBack) {
  const std::vector<IntervalCase> cases = {
      {"first tick is due at once", {0s}, {1}, 60s},
      {"nothing before the period", {0s, 59s}, {1, 0}, 60s},
      {"one tick per period", {0s, 60s, 60s}, {1, 1, 1}, 180s},
      {"busy for four periods", {0s, 245s}, {1, 4}, 300s},
      {"late tick keeps the grid", {0s, 61s, 59s}, {1, 1, 1}, 180s},
      {"busy between ticks", {0s, 60s, 130s}, {1, 1, 2}, 240s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    const SteadyTime start = clock.now();
    Interval interval(clock, 60s);
    for (std::size_t i = 0; i < c.advances.size(); ++i) {
      clock.advance(c.advances[i]);
      int delivered = 0;
      while (interval.poll_tick()) ++delivered;
      EXPECT_EQ(delivered, c.ticks[i]) << "round " << i;
    }
    EXPECT_EQ(interval.next_deadline() - start, c.next_after);
  }
}

// The third argument sets the first deadline. Nothing is due until 900s, and then exactly one tick
// is.
TEST(Interval, CanStartLaterThanNow) {
  ManualClock clock;
  Interval interval(clock, 900s, clock.now() + 900s);
  EXPECT_FALSE(interval.poll_tick());
  clock.advance(900s);
  EXPECT_TRUE(interval.poll_tick());
  EXPECT_FALSE(interval.poll_tick());
}

// A zero period would make every tick due at once, so the constructor throws.
TEST(Interval, RejectsNonPositivePeriod) {
  ManualClock clock;
  EXPECT_THROW(Interval(clock, 0s), std::invalid_argument);
}

}  // namespace
}  // namespace base
