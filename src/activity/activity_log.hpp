#pragma once
// The in-memory log of activity uploads: one entry per upload, queued until the answer
// resolves it, none older than 24 hours.
#include "base/json/write.hpp"
#include "base/runtime/clock.hpp"
#include "sensors/monitor/monitor_info.hpp"
#include "sensors/network/network_info.hpp"

#include <cstdint>
#include <deque>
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
  // The log's revision when the record was created or last changed; not part of its JSON.
  std::uint64_t revision = 0;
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

// What a reader holds of an earlier answer: the log's revision then, and the records' ids, which
// are consecutive (records leave only from the front or all at once).
struct ActivityLogHeld {
  std::uint64_t revision = 0;
  std::uint64_t first_id = 0;
  std::uint64_t count = 0;
  friend bool operator==(const ActivityLogHeld&, const ActivityLogHeld&) = default;
};

// An answer of "get_activity_log" for a reader: the whole list, or, for one holding an earlier
// answer, the records new or changed since it with the rest as runs of the held list.
struct ActivityLogAnswer {
  ActivityLogHeld now;  // what the reader holds once it has this answer
  bool changes = false;
  std::string whole;  // the records written as the reply, when !changes
  // Triples (first record of the held list, how many of them, how many of `fresh` follow).
  std::vector<std::size_t> runs;
  std::string fresh;  // the new or changed records written, joined by commas
  std::size_t fresh_count = 0;
};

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
  // The records, oldest first, as the page receives them; written under the lock, not copied.
  std::string reply_text();
  // The same list for a reader that holds `held` (an answer's `now`): only what changed since it
  // is written. Without a usable held answer, or with nothing of it left, the list is whole.
  ActivityLogAnswer answer(std::optional<ActivityLogHeld> held);

 private:
  void prune() noexcept;
  ActivityLogHeld held_now() const;

  const base::Clock* clock_;
  mutable std::mutex mutex_;
  // A deque, so that pruning the oldest moves nothing else.
  std::deque<ActivityRecord> records_;
  std::uint64_t next_id_ = 0;
  // Grows with every change of a record and every clear.
  std::uint64_t revision_ = 0;
};

}  // namespace varn::activity
