#include "sensors/monitor/debounce.hpp"

namespace varn::sensors {

DebounceAction DisplayChangeDebounce::step(DisplayChangeFlags& flags, base::SteadyTime now) {
  using Kind = DebounceAction::Kind;
  if (flags.stop) return {Kind::End, std::nullopt, {}};
  switch (phase_) {
    case Phase::Idle:
      if (!flags.pending) return {Kind::Wait, std::nullopt, {}};
      flags.pending = false;
      phase_ = Phase::Settling;
      deadline_ = now + settle_;
      return {Kind::Wait, deadline_, {}};
    case Phase::Settling:
      // Changes while settling neither end nor extend the wait; they are absorbed at its end.
      if (now < deadline_) return {Kind::Wait, deadline_, {}};
      flags.pending = false;
      phase_ = Phase::FollowUpStart;
      return {Kind::Refresh, std::nullopt, kReasonCallback};
    case Phase::FollowUpStart:
      // The quiet period counts from the end of the refresh; a change during it starts afresh too.
      flags.pending = false;
      phase_ = Phase::FollowUp;
      deadline_ = now + follow_up_;
      return {Kind::Wait, deadline_, {}};
    case Phase::FollowUp:
      if (flags.pending) {
        flags.pending = false;
        deadline_ = now + follow_up_;
        return {Kind::Wait, deadline_, {}};
      }
      if (now < deadline_) return {Kind::Wait, deadline_, {}};
      phase_ = Phase::Idle;
      return {Kind::Refresh, std::nullopt, kReasonFollowUp};
  }
  return {Kind::End, std::nullopt, {}};
}

}  // namespace varn::sensors
