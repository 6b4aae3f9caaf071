#pragma once
// Long-lived tasks are state machines: step() handles at most one ready source, in the
// task's own priority order, and says what to do next. drive() runs one on the calling
// thread; tests call step() themselves under a ManualClock.
//
//   class MyTask : public StepTask { Step step() override; };
//   Step::progress()           handled something; step again at once
//   Step::idle(deadline)       nothing ready; sleep until the waker is signalled or the
//                              deadline (nullopt: no deadline) passes on the clock
//   Step::finished()           the task is done
//   drive(task, waker, clock, stop)   steps until finished (true) or stop is requested
//                              (false); the stop request wakes the waker
//   The waker is the one the task registered on its sources (channel, watch, pending work).
//   A stopped task is destroyed right after on its thread: work it left in flight (a request
//   on the blocking pool) is abandoned from its destructor.
#include <optional>
#include <stop_token>

#include "base/runtime/clock.hpp"
#include "base/runtime/waker.hpp"

namespace base {

struct Step {
  enum class Kind { Progress, Idle, Finished };
  Kind kind = Kind::Progress;
  std::optional<SteadyTime> deadline;

  static Step progress() { return {Kind::Progress, std::nullopt}; }
  static Step idle(std::optional<SteadyTime> deadline = std::nullopt) { return {Kind::Idle, deadline}; }
  static Step finished() { return {Kind::Finished, std::nullopt}; }
};

class StepTask {
 public:
  virtual ~StepTask() = default;
  virtual Step step() = 0;
};

inline bool drive(StepTask& task, const Waker& waker, const Clock& clock, std::stop_token stop = {}) {
  std::stop_callback on_stop(stop, [waker] { waker.wake(); });
  while (!stop.stop_requested()) {
    const Step next = task.step();
    switch (next.kind) {
      case Step::Kind::Finished: return true;
      case Step::Kind::Progress: break;
      case Step::Kind::Idle: waker.wait_until(clock, next.deadline); break;
    }
  }
  return false;
}

}  // namespace base
