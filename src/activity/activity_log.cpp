#include "activity/activity_log.hpp"

#include "base/json/time.hpp"
#include "sensors/monitor/monitor_json.hpp"
#include "sensors/network/network_json.hpp"

#include <algorithm>

namespace varn::activity {

const char* activity_kind_text(ActivityKind kind) {
  return kind == ActivityKind::MonitorChanged ? "MonitorChanged" : "NetworkChanged";
}

ActivityRecord build_activity_record(std::vector<ActivityKind> kinds,
                                     std::vector<sensors::NetworkActivityItem> networks,
                                     std::vector<sensors::MonitorActivityItem> monitors, base::UtcTime captured_at) {
  ActivityRecord record;
  record.captured_at = captured_at;
  record.kinds = std::move(kinds);
  record.payload.json = std::make_shared<const std::string>(
      base::json::write(activity_payload_value(captured_at, networks, monitors)));
  record.status = ActivityStatus::queued();
  return record;
}

base::json::Json activity_payload_value(base::UtcTime captured_at,
                                        const std::vector<sensors::NetworkActivityItem>& networks,
                                        const std::vector<sensors::MonitorActivityItem>& monitors) {
  // Members inserted in ascending key order, and so are the items' own.
  base::json::Json value = base::json::Json::object();
  value["capturedAt"] = base::json::format_time(captured_at);
  base::json::Json monitor_values = base::json::Json::array();
  for (const auto& m : monitors) monitor_values.push_back(sensors::monitor_item_to_value(m));
  value["monitors"] = std::move(monitor_values);
  base::json::Json network_values = base::json::Json::array();
  for (const auto& n : networks) network_values.push_back(sensors::network_item_to_value(n));
  value["networks"] = std::move(network_values);
  return value;
}

namespace {

void append_time(std::string& out, base::UtcTime t) {
  // The time form has digits, "-", ":", ".", "T" and "Z" only: nothing to escape.
  out += '"';
  out += base::json::format_time(t);
  out += '"';
}

void append_status(std::string& out, const ActivityStatus& status) {
  switch (status.state) {
    case ActivityStatus::State::Queued: out += R"({"state":"queued"})"; break;
    case ActivityStatus::State::Sent: out += R"({"state":"sent"})"; break;
    case ActivityStatus::State::Failed:
      out += R"({"state":"failed","reason":)";
      out += base::json::write(base::json::Json(status.reason));
      out += '}';
      break;
  }
}

// Bytes of one record besides its payload, for reserving the reply.
constexpr std::size_t kRecordFrame = 256;

}  // namespace

void write_activity_record(std::string& out, const ActivityRecord& record) {
  out += R"({"id":)";
  out += std::to_string(record.id);
  out += R"(,"capturedAt":)";
  append_time(out, record.captured_at);
  out += R"(,"kinds":[)";
  for (std::size_t i = 0; i < record.kinds.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += activity_kind_text(record.kinds[i]);
    out += '"';
  }
  out += R"(],"payload":)";
  out += record.payload.text();
  out += R"(,"status":)";
  append_status(out, record.status);
  out += R"(,"resolvedAt":)";
  if (record.resolved_at)
    append_time(out, *record.resolved_at);
  else
    out += "null";
  out += '}';
}

namespace {

template <typename Records>
std::string write_records(const Records& records) {
  std::size_t size = 2;
  for (const auto& record : records) size += record.payload.text().size() + record.status.reason.size() + kRecordFrame;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    write_activity_record(out, records[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string write_activity_log(const std::vector<ActivityRecord>& records) { return write_records(records); }

ActivityLog::Recorded ActivityLog::record(std::vector<ActivityKind> kinds,
                                          std::vector<sensors::NetworkActivityItem> networks,
                                          std::vector<sensors::MonitorActivityItem> monitors) {
  std::lock_guard lock(mutex_);
  prune();
  if (!records_.empty() && records_.back().status.state == ActivityStatus::State::Queued) {
    ActivityRecord& newest = records_.back();
    const auto id = newest.id;
    const auto captured = newest.captured_at;
    newest = build_activity_record(std::move(kinds), std::move(networks), std::move(monitors), captured);
    newest.id = id;
    newest.revision = ++revision_;
    return {id, captured};
  }
  const auto id = next_id_++;
  const auto captured = clock_->utc_now();
  records_.push_back(build_activity_record(std::move(kinds), std::move(networks), std::move(monitors), captured));
  records_.back().id = id;
  records_.back().revision = ++revision_;
  return {id, captured};
}

void ActivityLog::set_status(std::uint64_t id, ActivityStatus status) {
  std::lock_guard lock(mutex_);
  // The upload resolves the entry it just recorded: the newest, as a rule.
  auto it = std::find_if(records_.rbegin(), records_.rend(), [&](const ActivityRecord& r) { return r.id == id; });
  if (it == records_.rend()) return;
  it->status = std::move(status);
  it->resolved_at = clock_->utc_now();
  it->revision = ++revision_;
}

void ActivityLog::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  ++revision_;
}

std::vector<ActivityRecord> ActivityLog::snapshot() {
  std::lock_guard lock(mutex_);
  prune();
  return {records_.begin(), records_.end()};
}

std::string ActivityLog::reply_text() {
  std::lock_guard lock(mutex_);
  prune();
  return write_records(records_);
}

ActivityLogHeld ActivityLog::held_now() const {
  return {revision_, records_.empty() ? next_id_ : records_.front().id, records_.size()};
}

ActivityLogAnswer ActivityLog::answer(std::optional<ActivityLogHeld> held) {
  std::lock_guard lock(mutex_);
  prune();
  ActivityLogAnswer out;
  out.now = held_now();
  // A held answer from after this revision was never given by this log.
  if (held && held->revision <= revision_) {
    struct Run {
      std::size_t start = 0, taken = 0, fresh = 0;
    };
    std::vector<Run> runs;
    std::size_t taken = 0;
    for (const ActivityRecord& r : records_) {
      // Unchanged since the held answer, and so in it: ids were consecutive there too.
      const bool kept = r.revision <= held->revision && r.id >= held->first_id && r.id - held->first_id < held->count;
      if (kept) {
        const auto at = static_cast<std::size_t>(r.id - held->first_id);
        if (runs.empty() || runs.back().fresh > 0 || runs.back().start + runs.back().taken != at)
          runs.push_back({at, 0, 0});
        ++runs.back().taken;
        ++taken;
      } else {
        if (runs.empty()) runs.push_back({});
        ++runs.back().fresh;
        if (out.fresh_count++ > 0) out.fresh += ',';
        write_activity_record(out.fresh, r);
      }
    }
    if (taken > 0) {
      out.changes = true;
      out.runs.reserve(runs.size() * 3);
      for (const Run& run : runs) out.runs.insert(out.runs.end(), {run.start, run.taken, run.fresh});
      return out;
    }
    // Nothing of the held answer is left: what was written is the whole list.
    out.whole.reserve(out.fresh.size() + 2);
    out.whole += '[';
    out.whole += out.fresh;
    out.whole += ']';
    out.fresh.clear();
    out.fresh_count = 0;
    return out;
  }
  out.whole = write_records(records_);
  return out;
}

void ActivityLog::prune() noexcept {
  const base::UtcTime cutoff = clock_->utc_now() - kLogRetention;
  // A plain bisection: after the clock was set back the list may be out of order, and this
  // still ends on some index without relying on sortedness (std::partition_point would).
  std::size_t lo = 0, hi = records_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (records_[mid].captured_at <= cutoff)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > 0) records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(lo));
}

}  // namespace varn::activity
