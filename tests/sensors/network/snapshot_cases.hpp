#pragma once
// The network snapshot's table of cases: each row sets up the fake tables and, where Linux can
// express its facts, the links of a private network namespace; both must give the row's JSON.
#include "base/json/write.hpp"
#include "sensors/network/fake_tables.hpp"
#include "sensors/network/network_json.hpp"
#include "sensors/network/snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace varn::sensors::testing {

inline const std::vector<std::uint8_t> kMacA{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
inline const std::vector<std::uint8_t> kMacB{0x02, 0, 0, 0, 0, 0xb0};
inline constexpr const char* kMacAText = "0a:1b:2c:3d:4e:5f";
inline constexpr const char* kMacBText = "02:00:00:00:00:b0";

// ---- the expected document ----

// An expected connection: ethernet, not the default, no subnets and no Wi-Fi identity, unless
// the row says otherwise.
struct ExpectedConnection {
  std::string name;
  std::string gateway_ip;
  std::optional<std::string> gateway_mac;
  std::string kind = "ethernet";
  bool is_default = false;
  bool is_vpn = false;
  std::vector<std::string> subnet_list{};
  std::optional<std::string> ssid{}, bssid{};

  ExpectedConnection primary() const {
    auto c = *this;
    c.is_default = true;
    return c;
  }
  ExpectedConnection of_kind(std::string k) const {
    auto c = *this;
    c.kind = std::move(k);
    return c;
  }
  ExpectedConnection vpn() const {
    auto c = *this;
    c.is_vpn = true;
    return c;
  }
  ExpectedConnection subnets(std::vector<std::string> s) const {
    auto c = *this;
    c.subnet_list = std::move(s);
    return c;
  }
  ExpectedConnection wifi(std::optional<std::string> s, std::optional<std::string> b) const {
    auto c = of_kind("wifi");
    c.ssid = std::move(s);
    c.bssid = std::move(b);
    return c;
  }
};

inline ExpectedConnection connection(std::string name, std::string gateway_ip,
                                     std::optional<std::string> gateway_mac = std::nullopt) {
  return ExpectedConnection{std::move(name), std::move(gateway_ip), std::move(gateway_mac)};
}

enum class WifiIdentity { Given, Withheld };

// The text of "get_network_info" for these connections, written member by member in the
// document's order.
inline std::string info(const std::vector<ExpectedConnection>& connections,
                        std::optional<std::string> error = std::nullopt, WifiIdentity identity = WifiIdentity::Given) {
  const auto text = [](const std::optional<std::string>& t) { return t ? base::json::Json(*t) : base::json::Json(); };
  base::json::Json list = base::json::Json::array();
  for (const ExpectedConnection& c : connections) {
    base::json::Json one = base::json::Json::object();
    one["interfaceName"] = c.name;
    one["interfaceKind"] = c.kind;
    one["isDefault"] = c.is_default;
    one["isVpn"] = c.is_vpn;
    one["gatewayIp"] = c.gateway_ip;
    one["gatewayMac"] = text(c.gateway_mac);
    one["subnets"] = c.subnet_list;
    one["ssid"] = text(c.ssid);
    one["bssid"] = text(c.bssid);
    list.push_back(std::move(one));
  }
  base::json::Json doc = base::json::Json::object();
  doc["connected"] = !connections.empty();
  doc["connections"] = std::move(list);
  doc["wifiIdentityDenied"] = identity == WifiIdentity::Withheld;
  doc["error"] = text(error);
  return base::json::write(doc);
}

// ---- the kernel's side of a row ----

// A veth pair (the peer named NAME-p, kept in the namespace), both ends up; without carrier the
// peer stays down, so the link is up but not running.
struct KernelLink {
  std::string name;
  std::uint32_t index = 0;  // 0: the kernel's choice
  bool carrier = true;
};

inline KernelLink veth(std::string name, std::uint32_t index = 0) { return KernelLink{std::move(name), index, true}; }
inline KernelLink veth_without_carrier(std::string name) { return KernelLink{std::move(name), 0, false}; }

// A row in a private network namespace: its links, then `ip` commands (arguments split at
// spaces). A row Linux cannot express has none, and says why.
struct KernelSetup {
  std::vector<KernelLink> links;
  std::vector<std::string> ip;
  const char* fake_only = nullptr;
};

inline KernelSetup fake_only(const char* reason) { return KernelSetup{{}, {}, reason}; }

// The `ip` line of a permanent neighbour entry: a gateway resolved on that link.
inline std::string ip_neigh(const std::string& dev, const std::string& address, const char* mac) {
  const char* family = address.find(':') == std::string::npos ? "" : "-6 ";
  return family + std::string("neigh add ") + address + " lladdr " + mac + " dev " + dev + " nud permanent";
}

// ---- the table ----

struct SnapshotCase {
  const char* name;
  std::function<void(FakeTables&)> fake;
  KernelSetup kernel;
  std::string expected;  // write_network_info of the snapshot
};

inline void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<SnapshotCase> snapshot_cases() {
  return {
      {"NoDefaultRoute",
       [](FakeTables& t) {
         t.routes_v4 = {RawRoute{1, 0, 24, v4(10, 0, 0, 1)}};
         t.adapter_rows = {adapter(1, "eth0")};
       },
       {{veth("eth0")}, {"route add 10.9.0.0/24 via 10.0.0.1 dev eth0 onlink"}},
       info({})},
      {"UnusableRowsAreDropped",  // zero next hops, a prefix, a next hop of another family
       [](FakeTables& t) {
         t.routes_v4 = {default_via(1, 0, v4(0, 0, 0, 0)), RawRoute{1, 0, 8, v4(10, 0, 0, 1)},
                        default_via(1, 0, IpAddress{17, {1}})};
         t.routes_v6 = {default_via(1, 0, v6({}))};
         t.adapter_rows = {adapter(1, "eth0")};
       },
       // A route without a next hop is the kernel's form of a zero one; a next hop of a family
       // that is not IP has no Linux form.
       {{veth("eth0")},
        {"route add default dev eth0", "route add 10.0.0.0/8 via 10.0.0.1 dev eth0 onlink",
         "-6 route add default dev eth0"}},
       info({})},
      {"RouteWithoutAdapterOrOnDownAdapterGivesNothingAndIsNeverPrimary",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(9, 0, v4(10, 9, 0, 1)), default_via(2, 1, v4(10, 2, 0, 1)),
                        default_via(1, 100, v4(10, 1, 0, 1))};
         t.adapter_rows = {adapter(1, "eth1"), adapter(2, "eth2", kIfTypeEthernet, false)};
         t.neighbors_v4 = {neighbor(1, v4(10, 1, 0, 1), kMacA)};
       },
       // The kernel keeps no route without its link: only the down one is built.
       {{veth("eth1"), veth_without_carrier("eth2")},
        {"route add default via 10.2.0.1 dev eth2 onlink metric 1",
         "route add default via 10.1.0.1 dev eth1 onlink metric 100", ip_neigh("eth1", "10.1.0.1", kMacAText)}},
       info({connection("eth1", "10.1.0.1", kMacAText).primary()})},
      {"Ipv4RouteWinsOnAnInterfaceEvenWithHigherMetric",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(3, 500, v4(192, 168, 1, 1))};
         t.routes_v6 = {default_via(3, 1, v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}))};
         t.adapter_rows = {adapter(3, "eth0")};
         t.neighbors_v4 = {neighbor(3, v4(192, 168, 1, 1), kMacA)};
       },
       {{veth("eth0")},
        {"route add default via 192.168.1.1 dev eth0 onlink metric 500",
         "-6 route add default via fe80::1 dev eth0 metric 1", ip_neigh("eth0", "192.168.1.1", kMacAText)}},
       info({connection("eth0", "192.168.1.1", kMacAText).primary()})},
      {"EqualMetricsKeepTheEarlierRouteLowerMetricReplaces",
       [](FakeTables& t) {
         // Interface metric 10 makes 5+10 and 15+0 equal; the first row stays. On index 2 the later row is lower.
         t.routes_v4 = {default_via(1, 5, v4(10, 0, 0, 1)), default_via(1, 5, v4(10, 0, 0, 2)),
                        default_via(2, 9, v4(10, 2, 0, 1)), default_via(2, 8, v4(10, 2, 0, 2))};
         auto a = adapter(1, "a");
         a.ipv4_metric = 10;
         auto b = adapter(2, "b");
         b.ipv4_metric = 100;
         t.adapter_rows = {a, b};
         t.neighbors_v4 = {neighbor(1, v4(10, 0, 0, 1), kMacA), neighbor(2, v4(10, 2, 0, 2), kMacB)};
       },
       // Linux links have no metric of their own; the kernel lists routes of one metric in the
       // order they were added, and lower metrics first.
       {{veth("a"), veth("b")},
        {"route add default via 10.0.0.1 dev a onlink metric 5",
         "route append default via 10.0.0.2 dev a onlink metric 5",
         "route add default via 10.2.0.1 dev b onlink metric 9", "route add default via 10.2.0.2 dev b onlink metric 8",
         ip_neigh("a", "10.0.0.1", kMacAText), ip_neigh("b", "10.2.0.2", kMacBText)}},
       info({connection("a", "10.0.0.1", kMacAText).primary(), connection("b", "10.2.0.2", kMacBText)})},
      {"EffectiveMetricSaturates",
       [](FakeTables& t) {
         // Without saturation index 2 would wrap to a small metric and become the default.
         t.routes_v4 = {default_via(1, 0xFFFFFFFE, v4(10, 1, 0, 1)), default_via(2, 0xFFFFFFF0, v4(10, 2, 0, 1))};
         auto b = adapter(2, "b");
         b.ipv4_metric = 0x100;
         t.adapter_rows = {adapter(1, "a"), b};
         t.neighbors_v4 = {neighbor(1, v4(10, 1, 0, 1), kMacA), neighbor(2, v4(10, 2, 0, 1), kMacB)};
       },
       fake_only("interface metrics are Windows only"),
       info({connection("a", "10.1.0.1", kMacAText).primary(), connection("b", "10.2.0.1", kMacBText)})},
      {"TiedPrimaryGoesToLowerIndexAndDefaultSortsFirst",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(7, 10, v4(10, 7, 0, 1)), default_via(4, 10, v4(10, 4, 0, 1))};
         t.adapter_rows = {adapter(4, "zeta"), adapter(7, "alpha")};
         t.neighbors_v4 = {neighbor(4, v4(10, 4, 0, 1), kMacA), neighbor(7, v4(10, 7, 0, 1), kMacB)};
       },
       {{veth("zeta", 4), veth("alpha", 7)},
        {"route add default via 10.7.0.1 dev alpha onlink metric 10",
         "route append default via 10.4.0.1 dev zeta onlink metric 10", ip_neigh("zeta", "10.4.0.1", kMacAText),
         ip_neigh("alpha", "10.7.0.1", kMacBText)}},
       info({connection("zeta", "10.4.0.1", kMacAText).primary(), connection("alpha", "10.7.0.1", kMacBText)})},
      {"DefaultFirstThenByteOrderOfNamesKindsAndVpn",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(1, 50, v4(10, 1, 0, 1)), default_via(2, 5, v4(10, 2, 0, 1)),
                        default_via(3, 50, v4(10, 3, 0, 1)), default_via(4, 50, v4(10, 4, 0, 1))};
         t.adapter_rows = {adapter(1, "Ethernet"), adapter(2, "Wi-Fi", kIfTypeWifi), adapter(3, "Corp", kIfTypeTunnel),
                           adapter(4, "Corpus", kIfTypePpp)};
         t.neighbors_v4 = {neighbor(1, v4(10, 1, 0, 1), kMacA), neighbor(2, v4(10, 2, 0, 1), kMacA),
                           neighbor(3, v4(10, 3, 0, 1), kMacA), neighbor(4, v4(10, 4, 0, 1), kMacA)};
       },
       fake_only("Wi-Fi and PPP links need hardware or a daemon, and Linux tunnels have no hardware addresses"),
       info({connection("Wi-Fi", "10.2.0.1", kMacAText).wifi(std::nullopt, std::nullopt).primary(),
             connection("Corp", "10.3.0.1", kMacAText).of_kind("tunnel").vpn(),
             connection("Corpus", "10.4.0.1", kMacAText).of_kind("tunnel").vpn(),
             connection("Ethernet", "10.1.0.1", kMacAText)})},
      {"UnresolvedGatewaysKeepTheFirstError",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(1, 1, v4(192, 168, 1, 1)), default_via(2, 2, v4(10, 2, 0, 1))};
         auto other = adapter(2, "b");
         other.if_type = 53;
         t.adapter_rows = {adapter(1, "a"), other};
         // Right address but wrong interface, and a hardware address that is not six bytes long.
         t.neighbors_v4 = {neighbor(2, v4(192, 168, 1, 1), kMacA),
                           neighbor(1, v4(192, 168, 1, 1), {1, 2, 3, 4, 5, 6, 7, 8})};
       },
       fake_only("links of kind other (InfiniBand, CAN) need hardware; Linux cuts addresses to the link's length"),
       info({connection("a", "192.168.1.1").primary(), connection("b", "10.2.0.1").of_kind("other")},
            "Could not resolve gateway hardware address for 192.168.1.1")},
      {"Ipv6GatewayTextAndNeighborOfTheSameFamily",
       [](FakeTables& t) {
         t.routes_v6 = {default_via(5, 1, v6({0xfe80, 0, 0, 0, 0x1, 0, 0, 0xab}))};
         t.adapter_rows = {adapter(5, "eth0")};
         t.neighbors_v4 = {neighbor(5, v4(254, 128, 0, 0), kMacB)};  // same leading bytes, other family
         t.neighbors_v6 = {neighbor(5, v6({0xfe80, 0, 0, 0, 0x1, 0, 0, 0xab}), kMacA)};
       },
       {{veth("eth0")},
        {"-6 route add default via fe80::1:0:0:ab dev eth0 metric 1", ip_neigh("eth0", "254.128.0.0", kMacBText),
         ip_neigh("eth0", "fe80::1:0:0:ab", kMacAText)}},
       info({connection("eth0", "fe80::1:0:0:ab", kMacAText).primary()})},
      {"SubnetsFromIpv4UnicastOnly",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(1, 1, v4(10, 0, 0, 1)), default_via(2, 2, v4(10, 0, 0, 1))};
         auto a = adapter(1, "a");
         a.unicast = {{v4(192, 168, 1, 77), 24},
                      {v4(10, 1, 2, 3), 40},
                      {v4(172, 16, 5, 4), 0},
                      {v6({0xfd00, 0, 0, 0, 0, 0, 0, 2}), 64},
                      {v4(10, 20, 255, 1), 12}};
         auto b = adapter(2, "b");
         b.unicast = {{v6({0xfd00, 0, 0, 0, 0, 0, 0, 3}), 64}};
         t.adapter_rows = {a, b};
         t.neighbors_v4 = {neighbor(1, v4(10, 0, 0, 1), kMacA), neighbor(2, v4(10, 0, 0, 1), kMacA)};
       },
       // The kernel refuses a prefix longer than 32; /32 is what the longer one stands for.
       {{veth("a"), veth("b")},
        {"addr add 192.168.1.77/24 dev a", "addr add 10.1.2.3/32 dev a", "addr add 172.16.5.4/0 dev a",
         "-6 addr add fd00::2/64 dev a nodad", "addr add 10.20.255.1/12 dev a", "-6 addr add fd00::3/64 dev b nodad",
         "route add default via 10.0.0.1 dev a onlink metric 1", "route add default via 10.0.0.1 dev b onlink metric 2",
         ip_neigh("a", "10.0.0.1", kMacAText), ip_neigh("b", "10.0.0.1", kMacAText)}},
       info({connection("a", "10.0.0.1", kMacAText)
                 .primary()
                 .subnets({"192.168.1.0/24", "10.1.2.3/32", "0.0.0.0/0", "10.16.0.0/12"}),
             connection("b", "10.0.0.1", kMacAText)})},
      {"SplitIndexesGiveTwoConnectionsWithOneName",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(11, 1, v4(10, 0, 0, 1))};
         t.routes_v6 = {default_via(12, 1, v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}))};
         auto a = adapter(11, "Corp");
         a.ipv6_if_index = 12;
         t.adapter_rows = {a};
         t.neighbors_v4 = {neighbor(11, v4(10, 0, 0, 1), kMacA)};
         t.neighbors_v6 = {neighbor(12, v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), kMacB)};
       },
       fake_only("a Linux link has one index for both families"),
       info({connection("Corp", "10.0.0.1", kMacAText).primary(), connection("Corp", "fe80::1", kMacBText)})},
      {"LaterAdapterTakesOverASharedIndex",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(1, 1, v4(10, 0, 0, 1))};
         t.adapter_rows = {adapter(1, "first"), adapter(1, "second")};
         t.neighbors_v4 = {neighbor(1, v4(10, 0, 0, 1), kMacA)};
       },
       fake_only("Linux gives every link an index of its own"),
       info({connection("second", "10.0.0.1", kMacAText).primary()})},
      {"WifiIdentity",
       [](FakeTables& t) {
         // 1: associated; 2: SSID of length 0; 3: not UTF-8; 4: not associated; 5: ethernet with a link;
         // 6: reported length above 32 is cut to 32 bytes.
         for (std::uint32_t i = 1; i <= 6; ++i) t.routes_v4.push_back(default_via(i, i, v4(10, 0, 0, 1)));
         for (std::uint32_t i = 1; i <= 6; ++i) t.neighbors_v4.push_back(neighbor(i, v4(10, 0, 0, 1), kMacA));
         t.adapter_rows = {adapter(1, "w1", kIfTypeWifi),
                           adapter(2, "w2", kIfTypeWifi),
                           adapter(3, "w3", kIfTypeWifi),
                           adapter(4, "w4", kIfTypeWifi),
                           adapter(5, "w5"),
                           adapter(6, "w6", kIfTypeWifi)};
         std::array<std::uint8_t, 6> bssid{0xaa, 0xbb, 0xcc, 0x00, 0x01, 0x0f};
         t.wlan = {wlan_link(1, "Caf\xc3\xa9", 5, bssid), wlan_link(2, "", 0, bssid),
                   wlan_link(3, "\xc3\x28", 2, bssid), wlan_link(5, "eth", 3, bssid),
                   wlan_link(6, "0123456789abcdef0123456789ABCDEF", 200, bssid)};
       },
       fake_only("Wi-Fi associations need Wi-Fi hardware"),
       info({connection("w1", "10.0.0.1", kMacAText).wifi("Caf\xc3\xa9", "aa:bb:cc:00:01:0f").primary(),
             connection("w2", "10.0.0.1", kMacAText).wifi(std::nullopt, "aa:bb:cc:00:01:0f"),
             connection("w3", "10.0.0.1", kMacAText).wifi(std::nullopt, "aa:bb:cc:00:01:0f"),
             connection("w4", "10.0.0.1", kMacAText).wifi(std::nullopt, std::nullopt),
             connection("w5", "10.0.0.1", kMacAText),
             connection("w6", "10.0.0.1", kMacAText).wifi("0123456789abcdef0123456789ABCDEF", "aa:bb:cc:00:01:0f")})},
      // Windows withheld the Wi-Fi identity (no location access): the flag says so.
      {"WifiIdentityWithheld",
       [](FakeTables& t) {
         t.routes_v4 = {default_via(1, 1, v4(10, 0, 0, 1))};
         t.neighbors_v4 = {neighbor(1, v4(10, 0, 0, 1), kMacA)};
         t.adapter_rows = {adapter(1, "Wi-Fi", kIfTypeWifi)};
         t.wlan_denied = true;
       },
       fake_only("only Windows withholds the Wi-Fi identity"),
       info({connection("Wi-Fi", "10.0.0.1", kMacAText).wifi(std::nullopt, std::nullopt).primary()}, std::nullopt,
            WifiIdentity::Withheld)},
  };
}

// The snapshot of `tables` is the row's document, with exactly one default whenever there is a
// connection.
inline void expect_snapshot(NetworkTables& tables, const SnapshotCase& row) {
  NetworkInfo snapshot = collect_network_snapshot(tables);
  EXPECT_EQ(write_network_info(snapshot), row.expected);
  int defaults = 0;
  for (const auto& c : snapshot.connections) defaults += c.is_default;
  EXPECT_EQ(defaults, snapshot.connected ? 1 : 0);
}

}  // namespace varn::sensors::testing
