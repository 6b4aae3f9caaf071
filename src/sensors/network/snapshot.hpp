#pragma once
// The network snapshot: which connections carry a default route, their gateways, gateway
// hardware addresses, subnets and Wi-Fi identity, computed from raw platform rows. Its JSON
// forms are in network_json, the Windows adapter's own decisions in windows_rows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/network/network_info.hpp"
#include "sensors/network/tables.hpp"

namespace varn::sensors {

// Working record: a default route as kept from a routing table.
struct DefaultRoute {
  std::uint32_t interface_index = 0;
  std::uint32_t metric = 0;
  std::uint16_t family = 0;  // of the table the row came from
  IpAddress next_hop;
};

// The whole snapshot over one set of tables. Never fails; a failed query only makes the
// picture smaller.
NetworkInfo collect_network_snapshot(NetworkTables& tables);

// The default routes of one family, in table order.
std::vector<DefaultRoute> read_default_routes(NetworkTables& tables, std::uint16_t family);

// The SSID of an association: the first min(length, 32) bytes when that is not empty and
// is valid UTF-8.
std::optional<std::string> ssid_from_bytes(std::uint32_t length, const std::array<std::uint8_t, 32>& bytes);

// "wifi", "ethernet", "tunnel" or "other" for an interface type.
const char* interface_kind_for(std::uint32_t if_type);

// Subnet text of one IPv4 unicast address: network address / min(prefix, 32).
std::string ipv4_subnet(const IpAddress& address, std::uint8_t on_link_prefix_length);

}  // namespace varn::sensors
