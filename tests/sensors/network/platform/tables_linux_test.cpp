// The Linux tables against the kernel in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/runtime/clock.hpp"
#include "sensors/fake_sensor_host.hpp"
#include "sensors/network/address_text.hpp"
#include "sensors/network/fake_change_source.hpp"
#include "sensors/network/netns.hpp"
#include "sensors/network/network_json.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/platform_deps.hpp"
#include "sensors/network/sensor.hpp"
#include "sensors/network/snapshot.hpp"
#include "sensors/network/snapshot_cases.hpp"

namespace varn::sensors {
namespace {

using testing::PrivateNetns;

// Two IPv4 uplinks and one IPv6-only uplink, each a veth pair.
bool build_three_uplinks() {
  return PrivateNetns::run({"ip", "link", "add", "va", "type", "veth", "peer", "name", "pa"}) &&
         PrivateNetns::run({"ip", "link", "add", "wc", "type", "veth", "peer", "name", "pc"}) &&
         PrivateNetns::run({"ip", "link", "add", "ve", "type", "veth", "peer", "name", "pe"}) &&
         PrivateNetns::run({"ip", "link", "set", "va", "up"}) && PrivateNetns::run({"ip", "link", "set", "pa", "up"}) &&
         PrivateNetns::run({"ip", "link", "set", "wc", "up"}) && PrivateNetns::run({"ip", "link", "set", "pc", "up"}) &&
         PrivateNetns::run({"ip", "link", "set", "ve", "up"}) && PrivateNetns::run({"ip", "link", "set", "pe", "up"}) &&
         PrivateNetns::run({"ip", "addr", "add", "10.77.0.2/24", "dev", "va"}) &&
         PrivateNetns::run({"ip", "-6", "addr", "add", "fd00:77::2/64", "dev", "va", "nodad"}) &&
         PrivateNetns::run({"ip", "addr", "add", "10.78.0.2/24", "dev", "wc"}) &&
         PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va", "metric", "50"}) &&
         PrivateNetns::run({"ip", "-6", "route", "add", "default", "via", "fd00:77::1", "dev", "va", "metric", "10"}) &&
         PrivateNetns::run({"ip", "route", "add", "default", "via", "10.78.0.1", "dev", "wc", "metric", "20"}) &&
         PrivateNetns::run({"ip", "-6", "route", "add", "default", "via", "fe80::1", "dev", "ve", "metric", "5"}) &&
         PrivateNetns::run(
             {"ip", "neigh", "add", "10.77.0.1", "lladdr", "02:00:00:00:77:01", "dev", "va", "nud", "permanent"}) &&
         PrivateNetns::run(
             {"ip", "-6", "neigh", "add", "fe80::1", "lladdr", "02:00:00:00:79:01", "dev", "ve", "nud", "permanent"});
}

// The rows of the snapshot table (snapshot_cases.hpp) that Linux can express, each built in a
// namespace of its own and read back through the kernel's tables: the fake's answers hold here.
std::vector<testing::SnapshotCase> kernel_cases() {
  // Keeps only the rows whose kernel setup is not marked fake_only.
  std::vector<testing::SnapshotCase> out;
  for (auto& row : testing::snapshot_cases())
    if (!row.kernel.fake_only) out.push_back(std::move(row));
  return out;
}

// Makes the row's links, then runs its commands; a failure names the command.
::testing::AssertionResult build(const testing::KernelSetup& setup) {
  // Each link becomes a veth named after it, with a peer named name plus "-p", and a fixed ifindex
  // only when index is nonzero. For example, name "eth" with index 5 gives "link add name eth
  // index 5 type veth peer name eth-p". The link itself is always raised, but its peer only when
  // carrier is set, so a link without carrier is up yet has no carrier.
  std::vector<std::string> lines;
  for (const testing::KernelLink& l : setup.links) {
    const std::string peer = l.name + "-p";
    lines.push_back("link add name " + l.name + (l.index ? " index " + std::to_string(l.index) : "") +
                    " type veth peer name " + peer);
    lines.push_back("link set dev " + l.name + " up");
    if (l.carrier) lines.push_back("link set dev " + peer + " up");
  }
  // The row's own ip lines run after every link exists, so they may refer to any of them.
  lines.insert(lines.end(), setup.ip.begin(), setup.ip.end());
  // PrivateNetns::ip splits each line at spaces, so no argument can contain a space; the first
  // failing line ends the build and is named in the failure.
  for (const std::string& line : lines)
    if (!PrivateNetns::ip(line)) return ::testing::AssertionFailure() << "ip " << line;
  return ::testing::AssertionSuccess();
}

class SnapshotTable : public ::testing::TestWithParam<testing::SnapshotCase> {};

TEST_P(SnapshotTable, ComputesTheExpectedInfo) {
  // Every row gets a fresh namespace, so no row sees another's links, addresses or routes.
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  ASSERT_TRUE(build(GetParam().kernel));
  auto tables = make_platform_network_tables();
  testing::expect_snapshot(*tables, GetParam());
}

// Instances are named after each row's name, which must therefore be unique and made only of
// characters gtest allows in test names.
INSTANTIATE_TEST_SUITE_P(Kernel, SnapshotTable, ::testing::ValuesIn(kernel_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxTables, SnapshotOfTheKernelMatches) {
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  auto tables = make_platform_network_tables();

  // Nothing but loopback: not connected.
  EXPECT_EQ(write_network_info(collect_network_snapshot(*tables)), testing::info({}));

  ASSERT_TRUE(build_three_uplinks());
  EXPECT_EQ(write_network_info(collect_network_snapshot(*tables)),
            testing::info({testing::connection("ve", "fe80::1", "02:00:00:00:79:01").primary(),
                           testing::connection("va", "10.77.0.1", "02:00:00:00:77:01").subnets({"10.77.0.0/24"}),
                           testing::connection("wc", "10.78.0.1").subnets({"10.78.0.0/24"})},
                          "Could not resolve gateway hardware address for 10.78.0.1"));

  // A link that goes down takes its connection with it.
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "set", "ve", "down"}));
  // With ve down, only the two IPv4 uplinks remain, and wc is expected first and marked as the
  // default.
  NetworkInfo info = collect_network_snapshot(*tables);
  ASSERT_EQ(info.connections.size(), 2u);
  EXPECT_EQ(info.connections[0].interface_name, "wc");
  EXPECT_TRUE(info.connections[0].is_default);
}

TEST(LinuxTables, RowsCarryMetricsMultipathAndHardwareAddresses) {
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  ASSERT_TRUE(build_three_uplinks());
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "replace", "default", "metric", "50", "nexthop", "via", "10.77.0.1",
                                 "dev", "va", "nexthop", "via", "10.78.0.1", "dev", "wc"}));
  auto tables = make_platform_network_tables();

  std::vector<std::pair<std::string, std::uint32_t>> v4;
  for (const DefaultRoute& r : read_default_routes(*tables, kFamilyInet))
    v4.emplace_back(format_ip_address(r.next_hop), r.metric);
  // Sorted so the comparison does not depend on the order in which the table returns rows.
  std::sort(v4.begin(), v4.end());
  EXPECT_EQ(v4, (std::vector<std::pair<std::string, std::uint32_t>>{
                    {"10.77.0.1", 50}, {"10.78.0.1", 20}, {"10.78.0.1", 50}}));

  // The two IPv6 defaults are via fd00:77::1 on va and via fe80::1 on ve, which is still up in
  // this test.
  auto v6 = read_default_routes(*tables, kFamilyInet6);
  ASSERT_EQ(v6.size(), 2u);
  for (const DefaultRoute& r : v6) EXPECT_EQ(r.family, kFamilyInet6);

  auto neighbors = tables->neighbor_table(kFamilyInet);
  auto gw = std::find_if(neighbors.begin(), neighbors.end(),
                         [](const RawNeighbor& n) { return n.address == IpAddress::v4(10, 77, 0, 1); });
  ASSERT_NE(gw, neighbors.end());
  EXPECT_EQ(gw->physical_address, (std::vector<std::uint8_t>{2, 0, 0, 0, 0x77, 1}));

  auto adapters = tables->adapters();
  // Loopback, raised when PrivateNetns was made, must appear as an up adapter of loopback type.
  auto lo = std::find_if(adapters.begin(), adapters.end(), [](const RawAdapter& a) { return a.name == "lo"; });
  ASSERT_NE(lo, adapters.end());
  EXPECT_EQ(lo->if_type, kIfTypeLoopback);
  EXPECT_TRUE(lo->up);
}

}  // namespace
}  // namespace varn::sensors
