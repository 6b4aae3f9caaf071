#include "sensors/network/snapshot.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <utility>

#include "base/text/utf.hpp"
#include "sensors/network/address_text.hpp"

namespace varn::sensors {
namespace {

struct NetworkAdapter {
  std::string name;
  std::vector<std::string> subnets;
  std::optional<InterfaceGuid> guid;
  std::uint32_t if_type = 0;
  std::uint32_t ipv4_metric = 0;
  std::uint32_t ipv6_metric = 0;
  bool up = false;
};

struct NeighborEntry {
  std::uint32_t interface_index = 0;
  IpAddress address;
  std::array<std::uint8_t, 6> hardware{};
};

struct WlanLink {
  std::optional<std::string> ssid;
  std::string bssid;
};

struct ChosenRoute {
  DefaultRoute route;
  std::uint32_t effective_metric = 0;
};

bool is_ip_family(std::uint16_t family) { return family == kFamilyInet || family == kFamilyInet6; }

std::size_t address_length(std::uint16_t family) { return family == kFamilyInet ? 4 : 16; }

bool same_address(const IpAddress& a, const IpAddress& b) {
  return a.family == b.family &&
         std::equal(a.bytes.begin(), a.bytes.begin() + address_length(a.family), b.bytes.begin());
}

bool is_zero(const IpAddress& a) {
  auto end = a.bytes.begin() + address_length(a.family);
  return std::all_of(a.bytes.begin(), end, [](std::uint8_t b) { return b == 0; });
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  std::uint64_t sum = std::uint64_t{a} + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

std::uint32_t effective_metric(const DefaultRoute& route, const std::map<std::uint32_t, NetworkAdapter>& adapters) {
  auto it = adapters.find(route.interface_index);
  if (it == adapters.end()) return route.metric;
  return saturating_add(route.metric, route.family == kFamilyInet ? it->second.ipv4_metric : it->second.ipv6_metric);
}

// Of two routes for one (interface, family), the strictly lower metric wins; a tie keeps the
// earlier one.
void keep_lower_metric_route(std::map<std::pair<std::uint32_t, std::uint16_t>, ChosenRoute>& chosen,
                             const ChosenRoute& candidate) {
  auto key = std::make_pair(candidate.route.interface_index, candidate.route.family);
  auto [it, inserted] = chosen.emplace(key, candidate);
  if (!inserted && candidate.effective_metric < it->second.effective_metric) it->second = candidate;
}

bool adapter_up(const std::map<std::uint32_t, NetworkAdapter>& adapters, std::uint32_t index) {
  auto it = adapters.find(index);
  return it != adapters.end() && it->second.up;
}

std::optional<std::uint32_t> lowest_metric_route(const std::map<std::uint32_t, ChosenRoute>& per_interface,
                                                 const std::map<std::uint32_t, NetworkAdapter>& adapters) {
  std::optional<std::uint32_t> primary;
  std::uint32_t best = 0;
  for (const auto& [index, chosen] : per_interface) {
    if (!adapter_up(adapters, index)) continue;
    if (!primary || chosen.effective_metric < best) {
      primary = index;
      best = chosen.effective_metric;
    }
  }
  return primary;
}

std::map<std::uint32_t, NetworkAdapter> read_adapters(NetworkTables& tables) {
  std::map<std::uint32_t, NetworkAdapter> adapters;
  for (const RawAdapter& raw : tables.adapters()) {
    NetworkAdapter adapter;
    adapter.name = raw.name;
    for (const RawUnicastAddress& unicast : raw.unicast) {
      if (unicast.address.family == kFamilyInet)
        adapter.subnets.push_back(ipv4_subnet(unicast.address, unicast.on_link_prefix_length));
    }
    adapter.guid = raw.guid;
    adapter.if_type = raw.if_type;
    adapter.ipv4_metric = raw.ipv4_metric;
    adapter.ipv6_metric = raw.ipv6_metric;
    adapter.up = raw.up;
    // A later adapter that claims the same index takes it over.
    if (raw.if_index != 0) adapters[raw.if_index] = adapter;
    if (raw.ipv6_if_index != 0 && raw.ipv6_if_index != raw.if_index) adapters[raw.ipv6_if_index] = adapter;
  }
  return adapters;
}

std::vector<NeighborEntry> read_neighbors(NetworkTables& tables) {
  std::vector<NeighborEntry> entries;
  for (std::uint16_t family : {kFamilyInet, kFamilyInet6}) {
    for (const RawNeighbor& row : tables.neighbor_table(family)) {
      if (!is_ip_family(row.address.family) || row.physical_address.size() != 6) continue;
      NeighborEntry entry{row.interface_index, row.address, {}};
      std::copy_n(row.physical_address.begin(), 6, entry.hardware.begin());
      entries.push_back(entry);
    }
  }
  return entries;
}

std::map<InterfaceGuid, WlanLink> read_wlan_links(const RawWlanTable& table) {
  std::map<InterfaceGuid, WlanLink> links;
  for (const RawWlanConnection& raw : table.connections) {
    links[raw.interface_guid] = WlanLink{ssid_from_bytes(raw.ssid_length, raw.ssid),
                                         format_hardware_address(std::span<const std::uint8_t, 6>(raw.bssid))};
  }
  return links;
}

constexpr std::string_view kUnresolvedGateway = "Could not resolve gateway hardware address for ";

}  // namespace

std::vector<DefaultRoute> read_default_routes(NetworkTables& tables, std::uint16_t family) {
  std::vector<DefaultRoute> routes;
  for (const RawRoute& row : tables.forward_table(family)) {
    if (row.prefix_length != 0) continue;
    if (!is_ip_family(row.next_hop.family) || is_zero(row.next_hop)) continue;
    routes.push_back(DefaultRoute{row.interface_index, row.metric, family, row.next_hop});
  }
  return routes;
}

NetworkInfo collect_network_snapshot(NetworkTables& tables) {
  std::vector<DefaultRoute> routes = read_default_routes(tables, kFamilyInet);
  std::vector<DefaultRoute> v6 = read_default_routes(tables, kFamilyInet6);
  routes.insert(routes.end(), v6.begin(), v6.end());
  if (routes.empty()) return NetworkInfo{};

  const auto adapters = read_adapters(tables);
  const auto neighbors = read_neighbors(tables);
  const RawWlanTable wlan = tables.wlan_connections();
  const auto wlan_links = read_wlan_links(wlan);

  std::map<std::pair<std::uint32_t, std::uint16_t>, ChosenRoute> per_family;
  for (const DefaultRoute& route : routes)
    keep_lower_metric_route(per_family, {route, effective_metric(route, adapters)});

  // IPv4 is preferred on an interface whatever the metrics say.
  std::map<std::uint32_t, ChosenRoute> per_interface;
  for (const auto& [key, chosen] : per_family) {
    auto [it, inserted] = per_interface.emplace(key.first, chosen);
    if (!inserted && it->second.route.family == kFamilyInet6 && chosen.route.family == kFamilyInet) it->second = chosen;
  }

  const std::optional<std::uint32_t> primary = lowest_metric_route(per_interface, adapters);

  NetworkInfo info;
  // The page tells the user why the Wi-Fi name is missing, rather than the office going
  // unrecognised without a word.
  info.wifi_identity_denied = wlan.identity_denied;
  for (const auto& [index, chosen] : per_interface) {
    if (!adapter_up(adapters, index)) continue;
    const NetworkAdapter& adapter = adapters.at(index);
    NetworkConnection c;
    c.interface_name = adapter.name;
    c.interface_kind = interface_kind_for(adapter.if_type);
    c.is_default = primary && *primary == index;
    c.is_vpn = c.interface_kind == "tunnel";
    c.gateway_ip = format_ip_address(chosen.route.next_hop);
    for (const NeighborEntry& n : neighbors) {
      if (n.interface_index == index && same_address(n.address, chosen.route.next_hop)) {
        c.gateway_mac = format_hardware_address(std::span<const std::uint8_t, 6>(n.hardware));
        break;
      }
    }
    if (!c.gateway_mac && !info.error) info.error = std::string(kUnresolvedGateway) + *c.gateway_ip;
    c.subnets = adapter.subnets;
    if (c.interface_kind == "wifi" && adapter.guid) {
      auto link = wlan_links.find(*adapter.guid);
      if (link != wlan_links.end()) {
        c.ssid = link->second.ssid;
        c.bssid = link->second.bssid;
      }
    }
    info.connections.push_back(std::move(c));
  }

  std::stable_sort(info.connections.begin(), info.connections.end(),
                   [](const NetworkConnection& a, const NetworkConnection& b) {
                     if (a.is_default != b.is_default) return a.is_default;
                     return a.interface_name < b.interface_name;
                   });
  info.connected = !info.connections.empty();
  return info;
}

std::optional<std::string> ssid_from_bytes(std::uint32_t length, const std::array<std::uint8_t, 32>& bytes) {
  std::size_t n = std::min<std::size_t>(length, bytes.size());
  if (n == 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes.data()), n);
  if (!base::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

const char* interface_kind_for(std::uint32_t if_type) {
  switch (if_type) {
    case kIfTypeWifi: return "wifi";
    case kIfTypeEthernet: return "ethernet";
    case kIfTypeTunnel:
    case kIfTypePpp: return "tunnel";
    default: return "other";
  }
}

std::string ipv4_subnet(const IpAddress& address, std::uint8_t on_link_prefix_length) {
  unsigned n = std::min<unsigned>(on_link_prefix_length, 32);
  std::uint32_t mask = n == 0 ? 0 : ~std::uint32_t{0} << (32 - n);
  std::uint32_t value = (std::uint32_t{address.bytes[0]} << 24) | (std::uint32_t{address.bytes[1]} << 16) |
                        (std::uint32_t{address.bytes[2]} << 8) | address.bytes[3];
  value &= mask;
  IpAddress network = IpAddress::v4(static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                    static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value));
  return format_ip_address(network) + "/" + std::to_string(n);
}

}  // namespace varn::sensors
