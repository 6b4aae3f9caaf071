#pragma once
// The display-change debounce as a step function: settle after a change, refresh, refresh once
// more after a quiet follow-up period. The threaded driver lives in the sensor.
#include "base/runtime/clock.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace varn::sensors {

struct DisplayChangeFlags {
  bool pending = false;  // a change was announced and not yet taken
  bool stop = false;     // the debounce thread is to end
};

inline constexpr base::Duration kDefaultSettle = std::chrono::seconds(2);
inline constexpr base::Duration kDefaultFollowUp = std::chrono::seconds(10);

struct DisplayChangeTiming {
  base::Duration settle = kDefaultSettle;       // after a change, before the first refresh
  base::Duration follow_up = kDefaultFollowUp;  // quiet time before the second refresh
};

inline constexpr std::string_view kReasonStartup = "startup";
inline constexpr std::string_view kReasonCallback = "callback";
inline constexpr std::string_view kReasonFollowUp = "followup";

struct DebounceAction {
  enum class Kind { Wait, Refresh, End };
  Kind kind = Kind::Wait;
  std::optional<base::SteadyTime> until;  // Wait: the deadline, or none to wait for a signal only
  std::string_view reason;                // Refresh: "callback" or "followup"
};

class DisplayChangeDebounce {
 public:
  explicit DisplayChangeDebounce(DisplayChangeTiming timing = {})
      : settle_(timing.settle), follow_up_(timing.follow_up) {}

  // Called with the flags' lock held, after every wake-up and after every refresh.
  DebounceAction step(DisplayChangeFlags& flags, base::SteadyTime now);

 private:
  enum class Phase { Idle, Settling, FollowUpStart, FollowUp };
  base::Duration settle_;
  base::Duration follow_up_;
  Phase phase_ = Phase::Idle;
  base::SteadyTime deadline_{};
};

}  // namespace varn::sensors
