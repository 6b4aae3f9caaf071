/*
 * Tests SingleFlight<T>::run. While one call (the leader) runs its work, later callers join as
 * followers and receive the leader's outcome instead of running work themselves. A failed outcome
 * is reported once per run, not once per caller. If the leader's work throws, the followers get an
 * abort error, the exception reaches the leader, and the slot is freed. HeldFlight holds the
 * leader inside its work so followers can be added, and the probe confirms that they joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime/single_flight.hpp"
#include "base/tests/runtime/real_limit.hpp"
#include "base/tests/runtime/single_flight_probe.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;
using Outcome = SingleFlight<Unit>::Outcome;
using Probe = base::testing::SingleFlightProbe;

std::string text(const Outcome& o) { return o.ok() ? "ok" : o.error(); }

// One leader held inside its work while `followers` more callers join, then released.
struct HeldFlight {
  SingleFlight<Unit> flight;
  std::atomic<int> runs{0};
  std::atomic<int> failures_reported{0};
  std::promise<void> release;
  // A shared_future lets any number of callers wait on the one release.
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> entered;  // set when the leader's work has started
  std::future<void> entered_future = entered.get_future();

  bool wait_for_leader() { return entered_future.wait_for(kRealLimit) == std::future_status::ready; }

  // `result` is copied into the async task because the caller's std::function may be gone when the
  // task runs; the inner lambdas take references, as `run` finishes before the task returns.
  std::future<Outcome> call(std::function<Outcome()> result) {
    return std::async(std::launch::async, [this, result] {
      return flight.run(
          [&] {
            // Only the first run sets `entered`, since setting a promise twice would throw.
            if (++runs == 1) entered.set_value();
            gate.wait();
            return result();
          },
          [&](const Outcome& o) {
            if (!o.ok()) ++failures_reported;
          });
    });
  }
};

TEST(SingleFlight, ConcurrentCallersShareOneRunAndItsOutcome) {
  struct Case {
    const char* name;
    std::function<Outcome()> result;
    const char* expected;
    int failures_reported;
  };
  const std::vector<Case> cases = {
      {"success", [] { return Outcome(Unit{}); }, "ok", 0},
      {"failure", [] { return Outcome(err("Token refresh failed (400 Bad Request)")); },
       "Token refresh failed (400 Bad Request)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldFlight h;
    std::vector<std::future<Outcome>> calls;
    calls.push_back(h.call(c.result));
    ASSERT_TRUE(h.wait_for_leader());
    for (int i = 0; i < 3; ++i) calls.push_back(h.call(c.result));
    // The release waits until three followers have joined, so no caller arrives after the leader
    // finishes and starts a second run; otherwise `runs` would reach 2.
    ASSERT_TRUE(Probe::wait_for_followers(h.flight, 3, kRealLimit));
    h.release.set_value();
    for (auto& f : calls) {
      ASSERT_EQ(f.wait_for(kRealLimit), std::future_status::ready);
      EXPECT_EQ(text(f.get()), c.expected);
    }
    EXPECT_EQ(h.runs, 1);
    EXPECT_EQ(h.failures_reported, c.failures_reported);
    EXPECT_FALSE(Probe::busy(h.flight));
  }
}

// Calls that do not overlap are not shared: each one runs its own work, so runs counts 1 and then
// 2.
TEST(SingleFlight, CallerAfterTheLeaderFinishedStartsANewRun) {
  SingleFlight<int> flight;
  int runs = 0;
  EXPECT_EQ(*flight.run([&] { return SingleFlight<int>::Outcome(++runs); }), 1);
  EXPECT_EQ(*flight.run([&] { return SingleFlight<int>::Outcome(++runs); }), 2);
}

// The report callback never sees the exception, so `failures_reported` stays 0, while the follower
// gets an error text of its own.
TEST(SingleFlight, LeaderEndingByAnExceptionAbortsItsFollowersAndFreesTheSlot) {
  HeldFlight h;
  auto leader = h.call([]() -> Outcome { throw std::runtime_error("task dropped"); });
  ASSERT_TRUE(h.wait_for_leader());
  auto follower = h.call([] { return Outcome(Unit{}); });
  ASSERT_TRUE(Probe::wait_for_followers(h.flight, 1, kRealLimit));
  h.release.set_value();

  ASSERT_EQ(follower.wait_for(kRealLimit), std::future_status::ready);
  EXPECT_EQ(text(follower.get()), "Concurrent recovery aborted before completing");
  EXPECT_THROW(leader.get(), std::runtime_error);
  EXPECT_FALSE(Probe::busy(h.flight));
  EXPECT_EQ(h.failures_reported, 0);

  // The next caller leads a new call.
  EXPECT_TRUE(h.flight.run([] { return Outcome(Unit{}); }).ok());
}

// `release_single_flight` frees the slot only when given the running call's number. A wrong number
// (1) leaves it busy, and the right one (0) frees it while the work is still running.
TEST(SingleFlight, ReleaseOfAnotherCallLeavesTheSlotAlone) {
  SingleFlight<Unit> flight;
  auto outcome = flight.run([&] {
    release_single_flight(flight, 1);  // the running call is number 0
    EXPECT_TRUE(Probe::busy(flight));
    release_single_flight(flight, 0);
    EXPECT_FALSE(Probe::busy(flight));
    return Outcome(Unit{});
  });
  EXPECT_TRUE(outcome.ok());
}

}  // namespace
}  // namespace base
