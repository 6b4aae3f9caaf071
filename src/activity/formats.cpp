/*
 * Reads the activity answer through a declarative schema and writes the request and echo forms as
 * JSON. response_schema is built once and deserialize_activity_response reads whole answers with
 * it. write_activity_body assembles the request text by hand around the sensors modules' item
 * writers. The booking and office writers use the same key names the schema reads, so a written
 * booking or office has the shape the service sent.
 */
#include "activity/formats.hpp"

#include "base/json/read.hpp"
#include "base/json/time.hpp"
#include "sensors/monitor/monitor_json.hpp"
#include "sensors/network/network_json.hpp"

namespace varn::activity {

namespace {

const base::json::Schema<ActivityResponse>& response_schema() {
  using base::json::alternative;
  using base::json::choice;
  using base::json::field;
  using base::json::record;
  // A function-local static is built on first call only, and C++ makes that first build
  // thread-safe.
  static const base::json::Schema<ActivityResponse> schema = [] {
    // details is reused by both booking-carrying alternatives, so newBookingCreated and booked
    // decode their "booking" field identically.
    auto details = record<BookingDetails>(
        "BookingDetails", field("id", &BookingDetails::id), field("uuid", &BookingDetails::uuid),
        field("startTime", &BookingDetails::start_time), field("endTime", &BookingDetails::end_time),
        field("officeName", &BookingDetails::office_name), field("floorName", &BookingDetails::floor_name),
        field("zoneName", &BookingDetails::zone_name), field("deskName", &BookingDetails::desk_name),
        field("checkedIn", &BookingDetails::checked_in));
    auto office = record<DetectedOffice>("DetectedOffice", field("uuid", &DetectedOffice::uuid),
                                         field("name", &DetectedOffice::name));
    // The "type" field's value picks the alternative: "newBookingCreated", "deskOccupied" or
    // "booked"; deskOccupied reads no further fields.
    auto status = choice<BookingStatus>(
        "BookingStatus", "type",
        alternative(
            "newBookingCreated",
            record<NewBookingCreated>("NewBookingCreated", field("booking", &NewBookingCreated::booking, details))),
        alternative("deskOccupied", record<DeskOccupied>("DeskOccupied")),
        alternative("booked", record<Booked>("Booked", field("booking", &Booked::booking, details))));
    return record<ActivityResponse>("ActivityResponse",
                                    field("detectedOffice", &ActivityResponse::detected_office, office),
                                    field("bookingStatus", &ActivityResponse::booking_status, status));
  }();
  return schema;
}

}  // namespace

std::string write_activity_body(const ActivityRequest& request) {
  // Written piece by piece so each item keeps the exact text form of its own module.
  std::string out = "{\"capturedAt\":\"" + base::json::format_time(request.captured_at) + "\",\"networks\":[";
  for (std::size_t i = 0; i < request.networks.size(); ++i) {
    // A comma goes before every item but the first.
    if (i) out += ',';
    out += sensors::write_network_item(request.networks[i]);
  }
  out += "],";
  base::json::Json monitors = base::json::Json::object();
  sensors::write_monitor_items_entry(monitors, "monitors", request.monitors);
  // Writing the monitors through a one-key object keeps the monitor module's own entry format.
  std::string tail = base::json::write(monitors);  // {"monitors":[...]}
  // Skipping the first character drops the opening brace, so "monitors":[...]} follows the "],"
  // already written and also closes the outer object.
  out.append(tail, 1, std::string::npos);
  return out;
}

base::Result<ActivityResponse> deserialize_activity_response(std::string_view body) {
  return base::json::read(body, response_schema());
}

// The keys match those response_schema reads for BookingDetails, field for field.
base::json::Json write_booking_details(const BookingDetails& d) {
  base::json::Json out = base::json::Json::object();
  out["id"] = d.id;
  out["uuid"] = d.uuid;
  out["startTime"] = d.start_time;
  out["endTime"] = d.end_time;
  out["officeName"] = d.office_name;
  out["floorName"] = d.floor_name;
  out["zoneName"] = d.zone_name;
  out["deskName"] = d.desk_name;
  out["checkedIn"] = d.checked_in;
  return out;
}

base::json::Json write_detected_office(const DetectedOffice& office) {
  base::json::Json out = base::json::Json::object();
  out["uuid"] = office.uuid;
  out["name"] = office.name;
  return out;
}

std::string write_heartbeat_body(base::UtcTime captured_at) {
  base::json::Json out = base::json::Json::object();
  out["capturedAt"] = base::json::format_time(captured_at);
  // Example result: {"capturedAt":"<formatted time>"}.
  return base::json::write(out);
}

}  // namespace varn::activity
