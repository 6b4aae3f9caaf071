#pragma once
// The last presence detections the service reported: at most 10, none older than 24 hours,
// never two in a row for the same booking or office.
#include "activity/booking_notification.hpp"
#include "activity/formats.hpp"
#include "base/json/write.hpp"
#include "base/runtime/clock.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace varn::activity {

struct CheckIn {
  BookingDetails booking;
  friend bool operator==(const CheckIn&, const CheckIn&) = default;
};
struct OfficeDetection {
  DetectedOffice office;
  friend bool operator==(const OfficeDetection&, const OfficeDetection&) = default;
};
using PresenceDetection = std::variant<CheckIn, OfficeDetection>;

struct PresenceDetectionRecord {
  std::uint64_t id = 0;
  base::UtcTime captured_at;
  PresenceDetection detection;
};

inline constexpr std::size_t kPresenceLogCapacity = 10;
inline constexpr auto kPresenceRetention = std::chrono::seconds(86'400);

base::json::Json write_presence_detection(const PresenceDetection& detection);
base::json::Json write_presence_record(const PresenceDetectionRecord& record);

class PresenceDetectionLog {
 public:
  explicit PresenceDetectionLog(const base::Clock& clock = base::RealClock::instance()) : clock_(&clock) {}

  // True when an entry was added.
  bool record(const BookingNotice& notice, const std::optional<DetectedOffice>& office);
  void clear();
  std::vector<PresenceDetectionRecord> snapshot();

  std::uint64_t next_id() const {
    std::lock_guard lock(mutex_);
    return next_id_;
  }
  // The reply of "get_presence_detections".
  base::json::Json to_json();

 private:
  void prune() noexcept;

  const base::Clock* clock_;
  mutable std::mutex mutex_;
  std::deque<PresenceDetectionRecord> entries_;
  std::uint64_t next_id_ = 0;
};

}  // namespace varn::activity
