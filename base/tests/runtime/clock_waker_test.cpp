/*
 * Tests ManualClock, Waker and `earliest`. ManualClock keeps a steady reading and a UTC reading;
 * it counts threads sleeping on it so a test can wait for a sleeper before moving virtual time. A
 * Waker's copies share one signal, which `wake` sets, `take` consumes and `wait_until` waits for.
 * `wait_until` returns true if woken and false if the deadline passed; a nullopt deadline means no
 * deadline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/runtime/clock.hpp"
#include "base/runtime/waker.hpp"
#include "base/tests/runtime/real_limit.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;

// `advance(1500ms)` moves steady time by 1500ms and UTC from 1700000000s to 1700000000s + 1500ms.
// `set_utc` then changes only UTC, so the steady difference stays 1500ms.
TEST(ManualClock, AdvanceMovesBothReadingsAndSetUtcOnlyTheWallClock) {
  ManualClock clock(UtcTime(1700000000s));
  const SteadyTime t0 = clock.now();
  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - t0, 1500ms);
  EXPECT_EQ(clock.utc_now(), UtcTime(1700000000s + 1500ms));

  clock.set_utc(UtcTime(1800000000s));
  EXPECT_EQ(clock.utc_now(), UtcTime(1800000000s));
  EXPECT_EQ(clock.now() - t0, 1500ms);
}

// Two wakes before any wait fold into one signal. The first `wait_until` takes it even with a past
// deadline, and the later `take` and `wait_until(now)` both find nothing.
TEST(Waker, SignalBeforeSleepIsKeptAndConsumedOnce) {
  ManualClock clock;
  Waker waker;
  Waker copy = waker;  // a source holds a copy; the signal is shared
  copy.wake();
  copy.wake();
  // Already signalled: returns at once even though the deadline has passed.
  EXPECT_TRUE(waker.wait_until(clock, clock.now() - 1s));
  EXPECT_FALSE(waker.take());
  EXPECT_FALSE(waker.wait_until(clock, clock.now()));
  waker.wake();
  EXPECT_TRUE(waker.take());
  EXPECT_FALSE(waker.take());
}

// With the deadline 10s ahead, advancing 9s wakes the sleeper. It sees 1s left and registers
// again. Only the final 1s ends the wait, and it returns false because no wake came.
TEST(Waker, SleepOnManualClockEndsOnlyWhenVirtualDeadlinePasses) {
  ManualClock clock;
  Waker waker;
  const SteadyTime deadline = clock.now() + 10s;
  auto sleeper = std::async(std::launch::async, [&] { return waker.wait_until(clock, deadline); });

  ASSERT_TRUE(clock.wait_for_sleepers(1, kRealLimit));
  clock.advance(9s);
  // Woken to re-check, the sleeper finds the deadline still ahead and sleeps again.
  ASSERT_TRUE(clock.wait_for_sleepers(1, kRealLimit));
  EXPECT_EQ(sleeper.wait_for(0s), std::future_status::timeout);

  clock.advance(1s);
  ASSERT_EQ(sleeper.wait_for(kRealLimit), std::future_status::ready);
  EXPECT_FALSE(sleeper.get());
  EXPECT_EQ(clock.sleepers(), 0u);
}

// With a deadline the test first waits until the sleeper is registered, so the wake reaches a real
// sleep. Without one, a wake that comes first is kept as a signal. The thread's own Waker copy
// shares the signal.
TEST(Waker, WakeFromAnotherThreadEndsASleepWithoutDeadline) {
  for (const bool with_deadline : {false, true}) {
    ManualClock clock;
    Waker waker;
    auto sleeper = std::async(std::launch::async, [&] {
      return with_deadline ? waker.wait_until(clock, clock.now() + 1h) : waker.wait_until(clock, std::nullopt);
    });
    if (with_deadline) {
      ASSERT_TRUE(clock.wait_for_sleepers(1, kRealLimit));
    }
    std::thread([waker] { waker.wake(); }).join();
    ASSERT_EQ(sleeper.wait_for(kRealLimit), std::future_status::ready) << with_deadline;
    EXPECT_TRUE(sleeper.get());
  }
}

// With the real clock a 1ms deadline really passes, and `wait_until` returns false; UTC must agree
// with system_clock to within a minute.
TEST(Waker, RealClockDeadlinePasses) {
  Waker waker;
  const auto& clock = RealClock::instance();
  EXPECT_FALSE(waker.wait_until(clock, clock.now() + 1ms));
  const auto wall = std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(clock.utc_now() - wall), 1min);
}

// nullopt stands for "no deadline", so it loses to any real time, and two nullopts give nullopt.
TEST(Earliest, PicksTheSoonerDeadline) {
  const SteadyTime a{1s}, b{2s};
  EXPECT_EQ(earliest(a, b), a);
  EXPECT_EQ(earliest(b, a), a);
  EXPECT_EQ(earliest(std::nullopt, b), b);
  EXPECT_EQ(earliest(a, std::nullopt), a);
  EXPECT_EQ(earliest(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace base
