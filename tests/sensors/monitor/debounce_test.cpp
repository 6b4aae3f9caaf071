#include "sensors/monitor/debounce.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varn::sensors {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

struct Refresh {
  Ms at;
  std::string reason;
  friend bool operator==(const Refresh&, const Refresh&) = default;
};

std::ostream& operator<<(std::ostream& os, const Refresh& r) { return os << r.reason << "@" << r.at.count(); }

// Drives the machine as the sensor's thread does, in virtual time: each change sets pending
// when its time comes (also while a refresh runs, which costs `refresh_cost`).
std::vector<Refresh> simulate(std::vector<Ms> changes, Ms refresh_cost, Ms end = 120s) {
  const base::SteadyTime t0{};
  DisplayChangeDebounce machine;
  DisplayChangeFlags flags;
  std::vector<Refresh> refreshes;
  std::size_t next = 0;
  Ms now{0};
  auto deliver = [&] {
    while (next < changes.size() && changes[next] <= now) {
      flags.pending = true;
      ++next;
    }
  };
  for (int guard = 0; guard < 1000; ++guard) {
    deliver();
    const auto action = machine.step(flags, t0 + now);
    if (action.kind == DebounceAction::Kind::Refresh) {
      refreshes.push_back({now, std::string(action.reason)});
      now += refresh_cost;
      continue;
    }
    EXPECT_EQ(action.kind, DebounceAction::Kind::Wait);
    std::optional<Ms> wake;
    if (action.until) wake = std::chrono::duration_cast<Ms>(*action.until - t0);
    if (next < changes.size() && (!wake || changes[next] < *wake)) wake = changes[next];
    if (!wake || *wake > end) break;
    now = std::max(now, *wake);
  }
  return refreshes;
}

TEST(DisplayChangeDebounce, RefreshesAfterSettleAndAfterQuietFollowUp) {
  const struct {
    const char* label;
    std::vector<Ms> changes;
    Ms cost;
    std::vector<Refresh> expected;
  } cases[] = {
      {"no change", {}, 0ms, {}},
      {"one change", {0ms}, 0ms, {{2000ms, "callback"}, {12000ms, "followup"}}},
      {"burst within the settle", {0ms, 500ms, 1999ms}, 0ms, {{2000ms, "callback"}, {12000ms, "followup"}}},
      {"change in the quiet period restarts it",
       {0ms, 7000ms, 9000ms},
       0ms,
       {{2000ms, "callback"}, {19000ms, "followup"}}},
      {"change during the callback refresh", {0ms, 2500ms}, 1000ms, {{2000ms, "callback"}, {13000ms, "followup"}}},
      {"change during the followup refresh starts a new cycle",
       {0ms, 13500ms},
       1000ms,
       {{2000ms, "callback"}, {13000ms, "followup"}, {16000ms, "callback"}, {27000ms, "followup"}}},
      {"two separate cycles",
       {0ms, 30000ms},
       0ms,
       {{2000ms, "callback"}, {12000ms, "followup"}, {32000ms, "callback"}, {42000ms, "followup"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(simulate(c.changes, c.cost), c.expected);
  }
}

TEST(DisplayChangeDebounce, StopEndsFromEveryWait) {
  for (int waits_before_stop = 0; waits_before_stop < 4; ++waits_before_stop) {
    SCOPED_TRACE(waits_before_stop);
    DisplayChangeDebounce machine;
    DisplayChangeFlags flags{.pending = true};
    base::SteadyTime now{};
    for (int i = 0; i < waits_before_stop; ++i) {
      (void)machine.step(flags, now);
      now += 20s;
    }
    flags.stop = true;
    EXPECT_EQ(machine.step(flags, now).kind, DebounceAction::Kind::End);
  }
}

}  // namespace
}  // namespace varn::sensors
