#pragma once
// Drives a step task on the manual clock, as its driver would on real time.
#include "base/runtime/clock.hpp"
#include "base/runtime/task.hpp"

#include <gtest/gtest.h>

namespace varn::activity::testing {

// Steps the task, moving the manual clock to each deadline, until `until` (relative to
// `origin`) or the task ends.
inline void run_until(base::StepTask& task, base::ManualClock& clock, base::SteadyTime until) {
  for (int guard = 0; guard < 100'000; ++guard) {
    base::Step s = task.step();
    if (s.kind == base::Step::Kind::Finished) return;
    if (s.kind == base::Step::Kind::Progress) continue;
    if (!s.deadline || *s.deadline > until) {
      if (clock.now() < until) clock.advance(until - clock.now());
      // One more pass at the end time, for what falls due exactly then.
      while (task.step().kind == base::Step::Kind::Progress) {
      }
      return;
    }
    clock.advance(*s.deadline - clock.now());
  }
  FAIL() << "task never settled";
}

}  // namespace varn::activity::testing
