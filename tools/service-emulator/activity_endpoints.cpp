// Activity (an office recognised from configured monitors or gateways, and a booking status)
// and heartbeat; both need a valid access token.
#include "emulator_impl.hpp"

#include <set>

namespace varn::emulator {

using detail::json_reply;
using detail::lower;

// Collects gateway MACs (lowercased), gateway IPs and monitor serials from the body, skipping
// non-string values and treating missing arrays as empty. Offices are tried in config order, and
// within each office serials, then MACs, then IPs. The first hit wins, so an earlier office beats
// a later one that also matches. Configured MACs are compared as stored, so only lowercase ones
// can match. The result points into config.offices.
const Office* ServiceEmulator::Impl::recognise(const json& body) const {
  std::set<std::string> macs, ips, serials;
  for (const auto& n : body.value("networks", json::array())) {
    if (n.contains("gatewayMac") && n["gatewayMac"].is_string()) macs.insert(lower(n["gatewayMac"].get<std::string>()));
    if (n.contains("gatewayIp") && n["gatewayIp"].is_string()) ips.insert(n["gatewayIp"].get<std::string>());
  }
  for (const auto& m : body.value("monitors", json::array())) {
    if (m.contains("serialNumber") && m["serialNumber"].is_string())
      serials.insert(m["serialNumber"].get<std::string>());
  }
  for (const auto& office : config.offices) {
    for (const auto& s : office.monitor_serials)
      if (serials.count(s)) return &office;
    for (const auto& m : office.gateway_macs)
      if (macs.count(m)) return &office;
    for (const auto& ip : office.gateway_ips)
      if (ips.count(ip)) return &office;
  }
  return nullptr;
}

ServiceEmulator::Impl::json ServiceEmulator::Impl::booking_for(const Office& office) const {
  const json details = {{"id", "4711"},
                        {"uuid", "b0000000-0000-4000-8000-000000000001"},
                        {"startTime", "2026-12-16T08:00:00Z"},
                        {"endTime", "2026-12-16T17:00:00Z"},
                        {"officeName", office.name},
                        {"floorName", "Floor 2"},
                        {"zoneName", "North"},
                        {"deskName", "Desk 12"},
                        {"checkedIn", true}};
  // Every booked status shares the same fixed details apart from officeName. deskOccupied has no
  // booking, and None becomes JSON null.
  switch (config.booking) {
    case BookingMode::None: return nullptr;
    case BookingMode::NewBookingCreated: return {{"type", "newBookingCreated"}, {"booking", details}};
    case BookingMode::Booked: return {{"type", "booked"}, {"booking", details}};
    case BookingMode::DeskOccupied: return {{"type", "deskOccupied"}};
  }
  // Reached only for a mode value outside the listed cases.
  return nullptr;
}

void ServiceEmulator::Impl::activity(const httplib::Request& req, httplib::Response& res) {
  // The token is checked before the body is parsed, so a bad token gets 401 even when the body is
  // also invalid.
  if (!bearer_valid(req)) return json_reply(res, 401, {{"error", "unauthorized"}});
  const auto body = body_json(req);
  // Only the presence of capturedAt is checked, not its type or value.
  if (!body || !body->contains("capturedAt")) return json_reply(res, 400, {{"error", "invalid body"}});
  const Office* office = recognise(*body);
  // An unrecognised office is still a 200, with both fields null.
  if (!office) return json_reply(res, 200, {{"detectedOffice", nullptr}, {"bookingStatus", nullptr}});
  json_reply(res, 200,
             {{"detectedOffice", {{"uuid", office->uuid}, {"name", office->name}, {"city", "Example"}}},
              {"bookingStatus", booking_for(*office)}});
}

void ServiceEmulator::Impl::heartbeat(const httplib::Request& req, httplib::Response& res) {
  if (!bearer_valid(req)) return json_reply(res, 401, {{"error", "unauthorized"}});
  const auto body = body_json(req);
  if (!body || !body->contains("capturedAt")) return json_reply(res, 400, {{"error", "invalid body"}});
  // A valid heartbeat gets an empty 204 and changes no emulator state.
  res.status = 204;
}

}  // namespace varn::emulator
