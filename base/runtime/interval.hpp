#pragma once
// A periodic timer on a fixed grid: start, start + period, start + 2 × period, ...
//
//   Interval tick(clock, period);     the first tick is due at once; the caller consumes it
//   tick.poll_tick()                  true (and one tick consumed) when a tick is due; ticks
//                                     that fell due while the caller was busy come back to
//                                     back, one per call, and the grid never shifts
//   tick.next_deadline()              when the next tick is due (maybe already past)
#include <stdexcept>

#include "base/runtime/clock.hpp"

namespace base {

class Interval {
 public:
  Interval(const Clock& clock, Duration period) : Interval(clock, period, clock.now()) {}
  Interval(const Clock& clock, Duration period, SteadyTime first_tick)
      : clock_(&clock), period_(period), next_(first_tick) {
    if (period <= Duration::zero()) throw std::invalid_argument("Interval period must be positive");
  }

  bool poll_tick() {
    if (clock_->now() < next_) return false;
    next_ += period_;
    return true;
  }

  SteadyTime next_deadline() const { return next_; }
  Duration period() const { return period_; }

 private:
  const Clock* clock_;
  Duration period_;
  SteadyTime next_;
};

}  // namespace base
