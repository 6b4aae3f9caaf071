#include "sensors/network/snapshot.hpp"
#include "sensors/network/network_json.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "sensors/network/address_text.hpp"
#include "sensors/network/fake_tables.hpp"

namespace varn::sensors {
namespace {

using namespace testing;

const std::vector<std::uint8_t> kMacA{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
const std::vector<std::uint8_t> kMacB{0x02, 0, 0, 0, 0, 0xb0};

struct SnapshotCase {
  const char* name;
  std::function<void(FakeTables&)> setup;
  const char* expected;  // write_network_info of the snapshot
};

const SnapshotCase kCases[] = {
    {"NoDefaultRoute",
     [](FakeTables& t) {
       t.routes_v4 = {RawRoute{1, 0, 24, v4(10, 0, 0, 1)}};
       t.adapter_rows = {adapter(1, "eth0")};
     },
     R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})"},
    {"UnusableRowsAreDropped",  // zero next hops, a prefix, a next hop of another family
     [](FakeTables& t) {
       t.routes_v4 = {default_via(1, 0, v4(0, 0, 0, 0)), RawRoute{1, 0, 8, v4(10, 0, 0, 1)},
                      default_via(1, 0, IpAddress{17, {1}})};
       t.routes_v6 = {default_via(1, 0, v6({}))};
       t.adapter_rows = {adapter(1, "eth0")};
     },
     R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})"},
    {"RouteWithoutAdapterOrOnDownAdapterGivesNothingAndIsNeverPrimary",
     [](FakeTables& t) {
       t.routes_v4 = {default_via(9, 0, v4(10, 9, 0, 1)), default_via(2, 1, v4(10, 2, 0, 1)),
                      default_via(1, 100, v4(10, 1, 0, 1))};
       t.adapter_rows = {adapter(1, "eth1"), adapter(2, "eth2", kIfTypeEthernet, false)};
       t.neighbors_v4 = {neighbor(1, v4(10, 1, 0, 1), kMacA)};
     },
     R"({"connected":true,"connections":[{"interfaceName":"eth1","interfaceKind":"ethernet","isDefault":true,)"
     R"("isVpn":false,"gatewayIp":"10.1.0.1","gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null}],)"
     R"("wifiIdentityDenied":false,"error":null})"},
    {"Ipv4RouteWinsOnAnInterfaceEvenWithHigherMetric",
     [](FakeTables& t) {
       t.routes_v4 = {default_via(3, 500, v4(192, 168, 1, 1))};
       t.routes_v6 = {default_via(3, 1, v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}))};
       t.adapter_rows = {adapter(3, "eth0")};
       t.neighbors_v4 = {neighbor(3, v4(192, 168, 1, 1), kMacA)};
     },
     R"({"connected":true,"connections":[{"interfaceName":"eth0","interfaceKind":"ethernet","isDefault":true,)"
     R"("isVpn":false,"gatewayIp":"192.168.1.1","gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null}],)"
     R"("wifiIdentityDenied":false,"error":null})"},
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
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"a","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"b","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.2.0.2",)"
     R"("gatewayMac":"02:00:00:00:00:b0","subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":null})"},
    {"EffectiveMetricSaturates",
     [](FakeTables& t) {
       // Without saturation index 2 would wrap to a small metric and become the default.
       t.routes_v4 = {default_via(1, 0xFFFFFFFE, v4(10, 1, 0, 1)), default_via(2, 0xFFFFFFF0, v4(10, 2, 0, 1))};
       auto b = adapter(2, "b");
       b.ipv4_metric = 0x100;
       t.adapter_rows = {adapter(1, "a"), b};
       t.neighbors_v4 = {neighbor(1, v4(10, 1, 0, 1), kMacA), neighbor(2, v4(10, 2, 0, 1), kMacB)};
     },
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"a","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"10.1.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"b","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.2.0.1",)"
     R"("gatewayMac":"02:00:00:00:00:b0","subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":null})"},
    {"TiedPrimaryGoesToLowerIndexAndDefaultSortsFirst",
     [](FakeTables& t) {
       t.routes_v4 = {default_via(7, 10, v4(10, 7, 0, 1)), default_via(4, 10, v4(10, 4, 0, 1))};
       t.adapter_rows = {adapter(4, "zeta"), adapter(7, "alpha")};
       t.neighbors_v4 = {neighbor(4, v4(10, 4, 0, 1), kMacA), neighbor(7, v4(10, 7, 0, 1), kMacB)};
     },
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"zeta","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"10.4.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"alpha","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.7.0.1",)"
     R"("gatewayMac":"02:00:00:00:00:b0","subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":null})"},
    {"DefaultFirstThenByteOrderOfNamesKindsAndVpn",
     [](FakeTables& t) {
       t.routes_v4 = {default_via(1, 50, v4(10, 1, 0, 1)), default_via(2, 5, v4(10, 2, 0, 1)),
                      default_via(3, 50, v4(10, 3, 0, 1)), default_via(4, 50, v4(10, 4, 0, 1))};
       t.adapter_rows = {adapter(1, "Ethernet"), adapter(2, "Wi-Fi", kIfTypeWifi), adapter(3, "Corp", kIfTypeTunnel),
                         adapter(4, "Corpus", kIfTypePpp)};
       t.neighbors_v4 = {neighbor(1, v4(10, 1, 0, 1), kMacA), neighbor(2, v4(10, 2, 0, 1), kMacA),
                         neighbor(3, v4(10, 3, 0, 1), kMacA), neighbor(4, v4(10, 4, 0, 1), kMacA)};
     },
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"Wi-Fi","interfaceKind":"wifi","isDefault":true,"isVpn":false,"gatewayIp":"10.2.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"Corp","interfaceKind":"tunnel","isDefault":false,"isVpn":true,"gatewayIp":"10.3.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"Corpus","interfaceKind":"tunnel","isDefault":false,"isVpn":true,"gatewayIp":"10.4.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"Ethernet","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.1.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":null})"},
    {"UnresolvedGatewaysKeepTheFirstError",
     [](FakeTables& t) {
       t.routes_v4 = {default_via(1, 1, v4(192, 168, 1, 1)), default_via(2, 2, v4(10, 2, 0, 1))};
       auto other = adapter(2, "b");
       other.if_type = 53;
       t.adapter_rows = {adapter(1, "a"), other};
       // Right address but wrong interface, and a hardware address that is not six bytes long.
       t.neighbors_v4 = {neighbor(2, v4(192, 168, 1, 1), kMacA), neighbor(1, v4(192, 168, 1, 1), {1, 2, 3, 4, 5, 6, 7, 8})};
     },
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"a","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"192.168.1.1",)"
     R"("gatewayMac":null,"subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"b","interfaceKind":"other","isDefault":false,"isVpn":false,"gatewayIp":"10.2.0.1",)"
     R"("gatewayMac":null,"subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,)"
     R"("error":"Could not resolve gateway hardware address for 192.168.1.1"})"},
    {"Ipv6GatewayTextAndNeighborOfTheSameFamily",
     [](FakeTables& t) {
       t.routes_v6 = {default_via(5, 1, v6({0xfe80, 0, 0, 0, 0x1, 0, 0, 0xab}))};
       t.adapter_rows = {adapter(5, "eth0")};
       t.neighbors_v4 = {neighbor(5, v4(254, 128, 0, 0), kMacB)};  // same leading bytes, other family
       t.neighbors_v6 = {neighbor(5, v6({0xfe80, 0, 0, 0, 0x1, 0, 0, 0xab}), kMacA)};
     },
     R"({"connected":true,"connections":[{"interfaceName":"eth0","interfaceKind":"ethernet","isDefault":true,)"
     R"("isVpn":false,"gatewayIp":"fe80::1:0:0:ab","gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,)"
     R"("bssid":null}],"wifiIdentityDenied":false,"error":null})"},
    {"SubnetsFromIpv4UnicastOnly",
     [](FakeTables& t) {
       t.routes_v4 = {default_via(1, 1, v4(10, 0, 0, 1)), default_via(2, 2, v4(10, 0, 0, 1))};
       auto a = adapter(1, "a");
       a.unicast = {{v4(192, 168, 1, 77), 24}, {v4(10, 1, 2, 3), 40}, {v4(172, 16, 5, 4), 0},
                    {v6({0xfd00, 0, 0, 0, 0, 0, 0, 2}), 64}, {v4(10, 20, 255, 1), 12}};
       auto b = adapter(2, "b");
       b.unicast = {{v6({0xfd00, 0, 0, 0, 0, 0, 0, 3}), 64}};
       t.adapter_rows = {a, b};
       t.neighbors_v4 = {neighbor(1, v4(10, 0, 0, 1), kMacA), neighbor(2, v4(10, 0, 0, 1), kMacA)};
     },
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"a","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":["192.168.1.0/24","10.1.2.3/32","0.0.0.0/0","10.16.0.0/12"],)"
     R"("ssid":null,"bssid":null},)"
     R"({"interfaceName":"b","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":null})"},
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
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"Corp","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"Corp","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"fe80::1",)"
     R"("gatewayMac":"02:00:00:00:00:b0","subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":null})"},
    {"LaterAdapterTakesOverASharedIndex",
     [](FakeTables& t) {
       t.routes_v4 = {default_via(1, 1, v4(10, 0, 0, 1))};
       t.adapter_rows = {adapter(1, "first"), adapter(1, "second")};
       t.neighbors_v4 = {neighbor(1, v4(10, 0, 0, 1), kMacA)};
     },
     R"({"connected":true,"connections":[{"interfaceName":"second","interfaceKind":"ethernet","isDefault":true,)"
     R"("isVpn":false,"gatewayIp":"10.0.0.1","gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,)"
     R"("bssid":null}],"wifiIdentityDenied":false,"error":null})"},
    {"WifiIdentity",
     [](FakeTables& t) {
       // 1: associated; 2: SSID of length 0; 3: not UTF-8; 4: not associated; 5: ethernet with a link;
       // 6: reported length above 32 is cut to 32 bytes.
       for (std::uint32_t i = 1; i <= 6; ++i) t.routes_v4.push_back(default_via(i, i, v4(10, 0, 0, 1)));
       for (std::uint32_t i = 1; i <= 6; ++i) t.neighbors_v4.push_back(neighbor(i, v4(10, 0, 0, 1), kMacA));
       t.adapter_rows = {adapter(1, "w1", kIfTypeWifi), adapter(2, "w2", kIfTypeWifi), adapter(3, "w3", kIfTypeWifi),
                         adapter(4, "w4", kIfTypeWifi), adapter(5, "w5"), adapter(6, "w6", kIfTypeWifi)};
       std::array<std::uint8_t, 6> bssid{0xaa, 0xbb, 0xcc, 0x00, 0x01, 0x0f};
       t.wlan = {wlan_link(1, "Caf\xc3\xa9", 5, bssid), wlan_link(2, "", 0, bssid), wlan_link(3, "\xc3\x28", 2, bssid),
                 wlan_link(5, "eth", 3, bssid), wlan_link(6, "0123456789abcdef0123456789ABCDEF", 200, bssid)};
     },
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"w1","interfaceKind":"wifi","isDefault":true,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":"Café","bssid":"aa:bb:cc:00:01:0f"},)"
     R"({"interfaceName":"w2","interfaceKind":"wifi","isDefault":false,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":"aa:bb:cc:00:01:0f"},)"
     R"({"interfaceName":"w3","interfaceKind":"wifi","isDefault":false,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":"aa:bb:cc:00:01:0f"},)"
     R"({"interfaceName":"w4","interfaceKind":"wifi","isDefault":false,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"w5","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null},)"
     R"({"interfaceName":"w6","interfaceKind":"wifi","isDefault":false,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":"0123456789abcdef0123456789ABCDEF",)"
     R"("bssid":"aa:bb:cc:00:01:0f"}],"wifiIdentityDenied":false,"error":null})"},
    // Windows withheld the Wi-Fi identity (no location access): the flag says so.
    {"WifiIdentityWithheld",
     [](FakeTables& t) {
       t.routes_v4 = {default_via(1, 1, v4(10, 0, 0, 1))};
       t.neighbors_v4 = {neighbor(1, v4(10, 0, 0, 1), kMacA)};
       t.adapter_rows = {adapter(1, "Wi-Fi", kIfTypeWifi)};
       t.wlan_denied = true;
     },
     R"({"connected":true,"connections":[)"
     R"({"interfaceName":"Wi-Fi","interfaceKind":"wifi","isDefault":true,"isVpn":false,"gatewayIp":"10.0.0.1",)"
     R"("gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":true,"error":null})"},
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class SnapshotTable : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotTable, ComputesTheExpectedInfo) {
  FakeTables tables;
  GetParam().setup(tables);
  NetworkInfo info = collect_network_snapshot(tables);
  EXPECT_EQ(write_network_info(info), GetParam().expected);
  // Exactly one default whenever there is a connection.
  int defaults = 0;
  for (const auto& c : info.connections) defaults += c.is_default;
  EXPECT_EQ(defaults, info.connected ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Snapshot, WithoutDefaultRouteQueriesNothingElse) {
  FakeTables tables;
  tables.adapter_rows = {adapter(1, "eth0")};
  collect_network_snapshot(tables);
  EXPECT_EQ(tables.route_queries, 2);
  EXPECT_EQ(tables.adapter_queries + tables.neighbor_queries + tables.wlan_queries, 0);

  tables.routes_v6 = {default_via(1, 1, v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}))};
  collect_network_snapshot(tables);
  EXPECT_EQ(tables.adapter_queries, 1);
  EXPECT_EQ(tables.neighbor_queries, 2);
  EXPECT_EQ(tables.wlan_queries, 1);
}

TEST(AddressText, WritesRfc5952) {
  struct Case {
    IpAddress address;
    const char* text;
  };
  const Case cases[] = {
      {v4(0, 0, 0, 0), "0.0.0.0"},
      {v4(192, 168, 001, 255), "192.168.1.255"},
      {v6({}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},       // one zero group stays
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},                 // the longest run
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},         // the first of equal runs
      {v6({0xABCD, 0x00ef, 0, 0, 0, 0, 0, 0}), "abcd:ef::"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}), "::ffff:1.2.3.4"},      // IPv4-mapped
      {v6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},                // IPv4-compatible is plain hex
      {v6({0xfe80, 0, 0, 0, 0x0210, 0x5aff, 0xfe12, 0x3456}), "fe80::210:5aff:fe12:3456"},
      {IpAddress{7, {1, 2, 3, 4}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_ip_address(c.address), c.text) << c.text;
}

}  // namespace
}  // namespace varn::sensors
