/*
 * Declares the data exchanged with the activity and heartbeat endpoints and the functions that
 * write and read it. A request holds one capture time and the network and monitor items; an answer
 * holds an optional office and an optional booking status. The booking status is a variant of
 * three alternatives chosen by the answer's "type" field. Every struct defaults its equality,
 * which lets the detected-office state skip announcing an office equal to the stored one.
 */
#pragma once
// What the program exchanges with the service's activity and heartbeat endpoints, and the
// forms in which it writes bookings and offices again (presence log, office event).
#include "base/json/write.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/result.hpp"
#include "sensors/monitor/monitor_info.hpp"
#include "sensors/network/network_info.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varn::activity {

// Both paths go to ServicePort::post_json as the request path.
inline constexpr const char* kActivityPath = "/sensors/v1/activity";
inline constexpr const char* kHeartbeatPath = "/sensors/v1/heartbeat";

struct DetectedOffice {
  std::string uuid;
  std::string name;
  friend bool operator==(const DetectedOffice&, const DetectedOffice&) = default;
};

struct BookingDetails {
  std::string id;
  std::string uuid;
  std::string start_time;
  std::string end_time;
  std::string office_name;
  std::string floor_name;
  std::string zone_name;
  std::string desk_name;
  // Defaults to false for a booking built in code rather than read.
  bool checked_in = false;
  friend bool operator==(const BookingDetails&, const BookingDetails&) = default;
};

struct NewBookingCreated {
  BookingDetails booking;
  friend bool operator==(const NewBookingCreated&, const NewBookingCreated&) = default;
};
// Carries no data; the notice built from it takes the office uuid from the answer instead.
struct DeskOccupied {
  friend bool operator==(const DeskOccupied&, const DeskOccupied&) = default;
};
struct Booked {
  BookingDetails booking;
  friend bool operator==(const Booked&, const Booked&) = default;
};
using BookingStatus = std::variant<NewBookingCreated, DeskOccupied, Booked>;

struct ActivityResponse {
  // Empty when the answer names no office, and also in the empty answer used when a successful
  // reply cannot be read.
  std::optional<DetectedOffice> detected_office;
  std::optional<BookingStatus> booking_status;
  friend bool operator==(const ActivityResponse&, const ActivityResponse&) = default;
};

// captured_at is filled from the activity log entry, so the log and the request share one time.
struct ActivityRequest {
  base::UtcTime captured_at;
  std::vector<sensors::NetworkActivityItem> networks;
  std::vector<sensors::MonitorActivityItem> monitors;
};

std::string write_activity_body(const ActivityRequest& request);
// All or nothing; the failure carries the reader's message.
base::Result<ActivityResponse> deserialize_activity_response(std::string_view body);

base::json::Json write_booking_details(const BookingDetails& details);
base::json::Json write_detected_office(const DetectedOffice& office);
// {"capturedAt":"..."}
std::string write_heartbeat_body(base::UtcTime captured_at);

}  // namespace varn::activity
