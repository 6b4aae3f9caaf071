#pragma once
// The in-memory log of activity uploads: one entry per upload, queued until the answer
// resolves it, none older than 24 hours.
#include "base/json/write.hpp"
#include "base/runtime/clock.hpp"
#include "sensors/monitor/monitor_info.hpp"
#include "sensors/network/network_info.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn::activity {

enum class ActivityKind { MonitorChanged = 0, NetworkChanged = 1 };
const char* activity_kind_text(ActivityKind kind);

struct ActivityStatus {
  enum class State { Queued, Sent, Failed };
  State state = State::Queued;
  std::string reason;  // Failed only

  static ActivityStatus queued() { return {State::Queued, {}}; }
  static ActivityStatus sent() { return {State::Sent, {}}; }
  static ActivityStatus failed(std::string reason) { return {State::Failed, std::move(reason)}; }
  friend bool operator==(const ActivityStatus&, const ActivityStatus&) = default;
};

// The snapshot of an entry, written once as the page receives it (compact, keys in ascending
// byte order) when the entry is built. Entries never change their snapshot, so every copy of a
// record shares the one text and a reply only copies it out.
struct ActivityPayload {
  std::shared_ptr<const std::string> json;
  // "null" for a record that was never built.
  std::string_view text() const { return json ? std::string_view(*json) : std::string_view("null"); }
};

struct ActivityRecord {
  std::uint64_t id = 0;
  base::UtcTime captured_at;
  std::vector<ActivityKind> kinds;
  ActivityPayload payload;
  ActivityStatus status;
  std::optional<base::UtcTime> resolved_at;
};

inline constexpr auto kLogRetention = std::chrono::seconds(86'400);

ActivityRecord build_activity_record(std::vector<ActivityKind> kinds,
                                     std::vector<sensors::NetworkActivityItem> networks,
                                     std::vector<sensors::MonitorActivityItem> monitors, base::UtcTime captured_at);
// The payload as a value tree, its members inserted in ascending key order: "capturedAt",
// "monitors", "networks".
base::json::Json activity_payload_value(base::UtcTime captured_at,
                                        const std::vector<sensors::NetworkActivityItem>& networks,
                                        const std::vector<sensors::MonitorActivityItem>& monitors);
// Appends the record's compact JSON object to out.
void write_activity_record(std::string& out, const ActivityRecord& record);
// The reply of "get_activity_log": a JSON array of the records, written as text directly.
std::string write_activity_log(const std::vector<ActivityRecord>& records);

class ActivityLog {
 public:
  explicit ActivityLog(const base::Clock& clock = base::RealClock::instance()) : clock_(&clock) {}

  struct Recorded {
    std::uint64_t id;
    base::UtcTime captured_at;
  };
  // Rewrites the newest entry while it is still queued (keeping its id and time), else appends.
  Recorded record(std::vector<ActivityKind> kinds, std::vector<sensors::NetworkActivityItem> networks,
                  std::vector<sensors::MonitorActivityItem> monitors);
  // An id no longer in the log is ignored.
  void set_status(std::uint64_t id, ActivityStatus status);
  void clear();
  std::vector<ActivityRecord> snapshot();

  std::uint64_t next_id() const {
    std::lock_guard lock(mutex_);
    return next_id_;
  }
  // The records, oldest first, as the page receives them.
  std::string reply_text() { return write_activity_log(snapshot()); }

 private:
  void prune() noexcept;

  const base::Clock* clock_;
  mutable std::mutex mutex_;
  std::vector<ActivityRecord> records_;
  std::uint64_t next_id_ = 0;
};

}  // namespace varn::activity
