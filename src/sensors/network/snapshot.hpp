#pragma once
// The network snapshot: which connections carry a default route, their gateways, gateway
// hardware addresses, subnets and Wi-Fi identity, computed from raw platform rows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/write.hpp"
#include "sensors/network/network_info.hpp"
#include "sensors/network/tables_port.hpp"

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

NetworkActivityItem network_item_from_connection(const NetworkConnection& connection);
std::vector<NetworkActivityItem> network_items_from_info(const NetworkInfo& info);

json::Json network_info_to_json(const NetworkInfo& info);
json::Json network_connection_to_json(const NetworkConnection& connection);
std::string write_network_info(const NetworkInfo& info);
std::string write_network_connection(const NetworkConnection& connection);
// Value form for larger JSON values (keys in ascending byte order once written).
json::Json network_item_to_value(const NetworkActivityItem& item);
// Text form for the activity request body (keys in declaration order).
std::string write_network_item(const NetworkActivityItem& item);
// The reply body of "get_network_info".
std::string network_info_reply(const NetworkInfo& info);

// --- Pieces of the Windows collection that are decisions, kept here so they are tested
// --- on every platform.

// An adapter's friendly name: UTF-16 up to its terminating zero, unpaired surrogates as
// U+FFFD. Null, or no terminator within the first 8,193 units, gives the empty name.
std::string adapter_name_from_utf16(const char16_t* name);

// The grow-and-retry loop around GetAdaptersAddresses. `call` fills the buffer and may set
// the size it needs; it returns the Win32 status. Gives the filled buffer, or nothing.
inline constexpr std::size_t kAdapterBufferStart = 15360;
inline constexpr std::uint32_t kErrorBufferOverflow = 111;
std::optional<std::vector<std::byte>> fetch_adapter_buffer(
    const std::function<std::uint32_t(std::vector<std::byte>& buffer, std::uint32_t& size)>& call);

// The SSID of an association: the first min(length, 32) bytes when that is not empty and
// is valid UTF-8.
std::optional<std::string> ssid_from_bytes(std::uint32_t length, const std::array<std::uint8_t, 32>& bytes);

// "wifi", "ethernet", "tunnel" or "other" for an interface type.
const char* interface_kind_for(std::uint32_t if_type);

// Whether a WLAN notification is a change notice: it came with data, from the accepted
// source. One without data is logged at `log_target` and ignored.
bool wlan_notice_counts(bool has_data, std::uint32_t source, std::uint32_t accepted_source,
                        std::string_view log_target) noexcept;

// Subnet text of one IPv4 unicast address: network address / min(prefix, 32).
std::string ipv4_subnet(const IpAddress& address, std::uint8_t on_link_prefix_length);

}  // namespace varn::sensors
