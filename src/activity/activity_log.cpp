#include "activity/activity_log.hpp"

#include "json/time.hpp"
#include "sensors/monitor/monitor_json.hpp"
#include "sensors/network/snapshot.hpp"

#include <algorithm>

namespace varn::activity {

const char* activity_kind_text(ActivityKind kind) {
  return kind == ActivityKind::MonitorChanged ? "MonitorChanged" : "NetworkChanged";
}

ActivityRecord build_activity_record(std::vector<ActivityKind> kinds, std::vector<sensors::NetworkActivityItem> networks,
                                     std::vector<sensors::MonitorActivityItem> monitors, UtcTime captured_at) {
  ActivityRecord record;
  record.captured_at = captured_at;
  record.kinds = std::move(kinds);
  record.payload = ActivityPayload{captured_at, std::move(networks), std::move(monitors)};
  record.status = ActivityStatus::queued();
  return record;
}

json::Json activity_payload_value(const ActivityPayload& payload) {
  // Members inserted in ascending key order, and so are the items' own.
  json::Json value = json::Json::object();
  value["capturedAt"] = json::format_time(payload.captured_at);
  json::Json monitors = json::Json::array();
  for (const auto& m : payload.monitors) monitors.push_back(sensors::monitor_item_to_value(m));
  value["monitors"] = std::move(monitors);
  json::Json networks = json::Json::array();
  for (const auto& n : payload.networks) networks.push_back(sensors::network_item_to_value(n));
  value["networks"] = std::move(networks);
  return value;
}

namespace {
json::Json status_value(const ActivityStatus& status) {
  json::Json out = json::Json::object();
  switch (status.state) {
    case ActivityStatus::State::Queued: out["state"] = "queued"; break;
    case ActivityStatus::State::Sent: out["state"] = "sent"; break;
    case ActivityStatus::State::Failed:
      out["state"] = "failed";
      out["reason"] = status.reason;
      break;
  }
  return out;
}
}  // namespace

json::Json write_activity_record(const ActivityRecord& record) {
  json::Json out = json::Json::object();
  out["id"] = record.id;
  out["capturedAt"] = json::format_time(record.captured_at);
  json::Json kinds = json::Json::array();
  for (auto kind : record.kinds) kinds.push_back(activity_kind_text(kind));
  out["kinds"] = std::move(kinds);
  out["payload"] = activity_payload_value(record.payload);
  out["status"] = status_value(record.status);
  out["resolvedAt"] = record.resolved_at ? json::Json(json::format_time(*record.resolved_at)) : json::Json(nullptr);
  return out;
}

json::Json write_activity_log(const std::vector<ActivityRecord>& records) {
  json::Json out = json::Json::array();
  out.get_ref<json::Json::array_t&>().reserve(records.size());
  for (const auto& record : records) out.push_back(write_activity_record(record));
  return out;
}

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
    return {id, captured};
  }
  const auto id = next_id_++;
  const auto captured = clock_->utc_now();
  records_.push_back(build_activity_record(std::move(kinds), std::move(networks), std::move(monitors), captured));
  records_.back().id = id;
  return {id, captured};
}

void ActivityLog::set_status(std::uint64_t id, ActivityStatus status) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(records_.begin(), records_.end(), [&](const ActivityRecord& r) { return r.id == id; });
  if (it == records_.end()) return;
  it->status = std::move(status);
  it->resolved_at = clock_->utc_now();
}

void ActivityLog::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::vector<ActivityRecord> ActivityLog::snapshot() {
  std::lock_guard lock(mutex_);
  prune();
  return records_;
}

void ActivityLog::prune() noexcept {
  const UtcTime cutoff = clock_->utc_now() - kLogRetention;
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
