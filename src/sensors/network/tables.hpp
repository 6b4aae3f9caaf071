#pragma once
// The raw facts a platform hands the network snapshot: rows as the routing, adapter,
// neighbour and Wi-Fi tables give them. Every decision about them is made in snapshot.cpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varn::sensors {

// Address families use the Windows numbers everywhere (they appear in texts); the Linux
// adapter maps its own.
inline constexpr std::uint16_t kFamilyInet = 2;
inline constexpr std::uint16_t kFamilyInet6 = 23;

struct IpAddress {
  std::uint16_t family = 0;              // kFamilyInet, kFamilyInet6, or anything else
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress{kFamilyInet, {a, b, c, d}};
  }
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes) { return IpAddress{kFamilyInet6, bytes}; }
  bool operator==(const IpAddress&) const = default;
};

using InterfaceGuid = std::array<std::uint8_t, 16>;

// One row of a routing table of one family.
struct RawRoute {
  std::uint32_t interface_index = 0;
  std::uint32_t metric = 0;
  std::uint8_t prefix_length = 0;  // of the destination prefix
  IpAddress next_hop;
};

struct RawUnicastAddress {
  IpAddress address;
  std::uint8_t on_link_prefix_length = 0;
};

// One adapter. The name is already UTF-8 (see adapter_name_from_utf16 for Windows).
struct RawAdapter {
  std::uint32_t if_index = 0;
  std::uint32_t ipv6_if_index = 0;
  std::string name;
  std::vector<RawUnicastAddress> unicast;
  std::optional<InterfaceGuid> guid;
  std::uint32_t if_type = 0;
  std::uint32_t ipv4_metric = 0;
  std::uint32_t ipv6_metric = 0;
  bool up = false;
};

struct RawNeighbor {
  std::uint32_t interface_index = 0;
  IpAddress address;
  std::vector<std::uint8_t> physical_address;  // as long as the table says
};

// The current association of one Wi-Fi interface.
struct RawWlanConnection {
  InterfaceGuid interface_guid{};
  std::uint32_t ssid_length = 0;  // as reported; may exceed the 32 bytes of ssid
  std::array<std::uint8_t, 32> ssid{};
  std::array<std::uint8_t, 6> bssid{};
};

// The Wi-Fi associations of one query. `identity_denied`: the system withheld them from this
// program (Windows gives SSID and BSSID only to programs the user allows location).
struct RawWlanTable {
  std::vector<RawWlanConnection> connections;
  bool identity_denied = false;
};

// Interface types the snapshot tells apart (IANA ifType numbers).
inline constexpr std::uint32_t kIfTypeOther = 1;
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypeLoopback = 24;
inline constexpr std::uint32_t kIfTypeWifi = 71;
inline constexpr std::uint32_t kIfTypeTunnel = 131;

// Reads the tables. Each call is one query; a failed query yields an empty list.
class NetworkTables {
 public:
  virtual ~NetworkTables() = default;
  virtual std::vector<RawRoute> forward_table(std::uint16_t family) = 0;
  virtual std::vector<RawAdapter> adapters() = 0;
  virtual std::vector<RawNeighbor> neighbor_table(std::uint16_t family) = 0;
  virtual RawWlanTable wlan_connections() = 0;
};

}  // namespace varn::sensors
