// The emulator's configuration from its JSON form (the config file, POST /emulator/config).
#include "emulator_impl.hpp"

#include <stdexcept>

namespace varn::emulator {
namespace {

BookingMode booking_mode_from(const std::string& s) {
  if (s == "none") return BookingMode::None;
  if (s == "newBookingCreated") return BookingMode::NewBookingCreated;
  if (s == "booked") return BookingMode::Booked;
  if (s == "deskOccupied") return BookingMode::DeskOccupied;
  throw std::invalid_argument("unknown booking mode: " + s);
}

}  // namespace

using detail::json;
using detail::lower;

Config Config::from_json(const json& j) {
  Config c;
  for (const auto& o : j.value("offices", json::array())) {
    Office office;
    office.uuid = o.at("uuid").get<std::string>();
    office.name = o.at("name").get<std::string>();
    for (const auto& m : o.value("gatewayMacs", json::array()))
      office.gateway_macs.push_back(lower(m.get<std::string>()));
    for (const auto& ip : o.value("gatewayIps", json::array())) office.gateway_ips.push_back(ip.get<std::string>());
    for (const auto& s : o.value("monitorSerials", json::array()))
      office.monitor_serials.push_back(s.get<std::string>());
    c.offices.push_back(std::move(office));
  }
  if (j.contains("booking")) c.booking = booking_mode_from(j.at("booking").get<std::string>());
  if (j.contains("email")) c.email = j.at("email").get<std::string>();
  if (j.contains("microsoftClientId")) c.microsoft_client_id = j.at("microsoftClientId").get<std::string>();
  if (j.contains("accessTokenTtlSeconds"))
    c.access_token_ttl = std::chrono::seconds(j.at("accessTokenTtlSeconds").get<int>());
  if (j.contains("expectedEntraToken")) c.expected_entra_token = j.at("expectedEntraToken").get<std::string>();
  return c;
}

}  // namespace varn::emulator
