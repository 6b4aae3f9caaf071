#pragma once
// In-memory routing, adapter, neighbour and Wi-Fi tables that count their queries.
#include "sensors/network/tables.hpp"

#include <initializer_list>

namespace varn::sensors::testing {

struct FakeTables : NetworkTables {
  std::vector<RawRoute> routes_v4, routes_v6;
  std::vector<RawAdapter> adapter_rows;
  std::vector<RawNeighbor> neighbors_v4, neighbors_v6;
  std::vector<RawWlanConnection> wlan;
  bool wlan_denied = false;
  int route_queries = 0, adapter_queries = 0, neighbor_queries = 0, wlan_queries = 0;

  std::vector<RawRoute> forward_table(std::uint16_t family) override {
    ++route_queries;
    return family == kFamilyInet ? routes_v4 : routes_v6;
  }
  std::vector<RawAdapter> adapters() override {
    ++adapter_queries;
    return adapter_rows;
  }
  std::vector<RawNeighbor> neighbor_table(std::uint16_t family) override {
    ++neighbor_queries;
    return family == kFamilyInet ? neighbors_v4 : neighbors_v6;
  }
  RawWlanTable wlan_connections() override {
    ++wlan_queries;
    return RawWlanTable{wlan, wlan_denied};
  }
};

inline IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpAddress::v4(a, b, c, d);
}

// An IPv6 address from its eight groups.
inline IpAddress v6(std::initializer_list<std::uint16_t> groups) {
  IpAddress out{kFamilyInet6, {}};
  int i = 0;
  for (std::uint16_t g : groups) {
    out.bytes[2 * i] = static_cast<std::uint8_t>(g >> 8);
    out.bytes[2 * i + 1] = static_cast<std::uint8_t>(g);
    ++i;
  }
  return out;
}

inline RawRoute default_via(std::uint32_t index, std::uint32_t metric, IpAddress next_hop) {
  return RawRoute{index, metric, 0, next_hop};
}

inline InterfaceGuid guid_of(std::uint8_t n) {
  InterfaceGuid g{};
  g[0] = n;
  return g;
}

inline RawAdapter adapter(std::uint32_t index, std::string name, std::uint32_t if_type = kIfTypeEthernet,
                          bool up = true) {
  RawAdapter a;
  a.if_index = index;
  a.ipv6_if_index = index;
  a.name = std::move(name);
  a.if_type = if_type;
  a.up = up;
  a.guid = guid_of(static_cast<std::uint8_t>(index));
  return a;
}

inline RawNeighbor neighbor(std::uint32_t index, IpAddress address, std::vector<std::uint8_t> mac) {
  return RawNeighbor{index, address, std::move(mac)};
}

inline RawWlanConnection wlan_link(std::uint8_t guid, std::string_view ssid, std::uint32_t length,
                                   std::array<std::uint8_t, 6> bssid) {
  RawWlanConnection w;
  w.interface_guid = guid_of(guid);
  w.ssid_length = length;
  for (std::size_t i = 0; i < ssid.size() && i < 32; ++i) w.ssid[i] = static_cast<std::uint8_t>(ssid[i]);
  w.bssid = bssid;
  return w;
}

}  // namespace varn::sensors::testing
