#include "activity/presence_log.hpp"

#include "base/json/time.hpp"

namespace varn::activity {

base::json::Json write_presence_detection(const PresenceDetection& detection) {
  base::json::Json out = base::json::Json::object();
  if (const auto* c = std::get_if<CheckIn>(&detection)) {
    out["type"] = "checkIn";
    out["booking"] = write_booking_details(c->booking);
  } else {
    out["type"] = "office";
    out["office"] = write_detected_office(std::get<OfficeDetection>(detection).office);
  }
  return out;
}

base::json::Json write_presence_record(const PresenceDetectionRecord& record) {
  base::json::Json out = base::json::Json::object();
  out["id"] = record.id;
  out["capturedAt"] = base::json::format_time(record.captured_at);
  out["detection"] = write_presence_detection(record.detection);
  return out;
}

namespace {
bool same_subject(const PresenceDetection& a, const PresenceDetection& b) {
  if (const auto* ca = std::get_if<CheckIn>(&a)) {
    const auto* cb = std::get_if<CheckIn>(&b);
    return cb && ca->booking.id == cb->booking.id;
  }
  const auto* ob = std::get_if<OfficeDetection>(&b);
  return ob && std::get<OfficeDetection>(a).office.uuid == ob->office.uuid;
}
}  // namespace

bool PresenceDetectionLog::record(const BookingNotice& notice, const std::optional<DetectedOffice>& office) {
  PresenceDetection detection;
  if (const auto* b = std::get_if<BookingNoticeBooking>(&notice))
    detection = CheckIn{b->booking};
  else if (office)
    detection = OfficeDetection{*office};
  else
    return false;

  std::lock_guard lock(mutex_);
  prune();
  if (!entries_.empty() && same_subject(entries_.back().detection, detection)) return false;
  if (entries_.size() >= kPresenceLogCapacity) entries_.pop_front();
  entries_.push_back({next_id_++, clock_->utc_now(), std::move(detection)});
  return true;
}

void PresenceDetectionLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::vector<PresenceDetectionRecord> PresenceDetectionLog::snapshot() {
  std::lock_guard lock(mutex_);
  prune();
  return {entries_.begin(), entries_.end()};
}

base::json::Json PresenceDetectionLog::to_json() {
  base::json::Json out = base::json::Json::array();
  for (const auto& entry : snapshot()) out.push_back(write_presence_record(entry));
  return out;
}

void PresenceDetectionLog::prune() noexcept {
  const base::UtcTime cutoff = clock_->utc_now() - kPresenceRetention;
  while (!entries_.empty() && entries_.front().captured_at <= cutoff) entries_.pop_front();
}

}  // namespace varn::activity
