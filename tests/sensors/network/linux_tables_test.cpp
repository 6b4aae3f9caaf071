#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "runtime/clock.hpp"
#include "sensors/fake_host.hpp"
#include "sensors/network/fake_port.hpp"
#include "sensors/network/netns.hpp"
#include "sensors/network/sensor.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/platform_deps.hpp"
#include "sensors/network/address_text.hpp"
#include "sensors/network/snapshot.hpp"
#include "sensors/network/network_json.hpp"

namespace varn::sensors {
namespace {

using testing::PrivateNetns;

#define REQUIRE_NETNS(ns)                                                   \
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";       \
  ASSERT_TRUE((ns).ok()) << "could not create a network namespace"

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
         PrivateNetns::run({"ip", "neigh", "add", "10.77.0.1", "lladdr", "02:00:00:00:77:01", "dev", "va", "nud",
                            "permanent"}) &&
         PrivateNetns::run({"ip", "-6", "neigh", "add", "fe80::1", "lladdr", "02:00:00:00:79:01", "dev", "ve", "nud",
                            "permanent"});
}

TEST(LinuxTables, SnapshotOfTheKernelMatches) {
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  auto tables = make_network_tables();

  // Nothing but loopback: not connected.
  EXPECT_EQ(write_network_info(collect_network_snapshot(*tables)),
            R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})");

  ASSERT_TRUE(build_three_uplinks());
  EXPECT_EQ(write_network_info(collect_network_snapshot(*tables)),
            R"({"connected":true,"connections":[)"
            R"({"interfaceName":"ve","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"fe80::1",)"
            R"("gatewayMac":"02:00:00:00:79:01","subnets":[],"ssid":null,"bssid":null},)"
            R"({"interfaceName":"va","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.77.0.1",)"
            R"("gatewayMac":"02:00:00:00:77:01","subnets":["10.77.0.0/24"],"ssid":null,"bssid":null},)"
            R"({"interfaceName":"wc","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.78.0.1",)"
            R"("gatewayMac":null,"subnets":["10.78.0.0/24"],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,)"
            R"("error":"Could not resolve gateway hardware address for 10.78.0.1"})");

  // A link that goes down takes its connection with it.
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "set", "ve", "down"}));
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
  auto tables = make_network_tables();

  std::vector<std::pair<std::string, std::uint32_t>> v4;
  for (const DefaultRoute& r : read_default_routes(*tables, kFamilyInet))
    v4.emplace_back(format_ip_address(r.next_hop), r.metric);
  std::sort(v4.begin(), v4.end());
  EXPECT_EQ(v4, (std::vector<std::pair<std::string, std::uint32_t>>{{"10.77.0.1", 50}, {"10.78.0.1", 20}, {"10.78.0.1", 50}}));

  auto v6 = read_default_routes(*tables, kFamilyInet6);
  ASSERT_EQ(v6.size(), 2u);
  for (const DefaultRoute& r : v6) EXPECT_EQ(r.family, kFamilyInet6);

  auto neighbors = tables->neighbor_table(kFamilyInet);
  auto gw = std::find_if(neighbors.begin(), neighbors.end(),
                         [](const RawNeighbor& n) { return n.address == IpAddress::v4(10, 77, 0, 1); });
  ASSERT_NE(gw, neighbors.end());
  EXPECT_EQ(gw->physical_address, (std::vector<std::uint8_t>{2, 0, 0, 0, 0x77, 1}));

  auto adapters = tables->adapters();
  auto lo = std::find_if(adapters.begin(), adapters.end(), [](const RawAdapter& a) { return a.name == "lo"; });
  ASSERT_NE(lo, adapters.end());
  EXPECT_EQ(lo->if_type, kIfTypeLoopback);
  EXPECT_TRUE(lo->up);
}

TEST(LinuxNotifications, RouteAndAddressChangesCallBackUntilStopped) {
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "add", "va", "type", "veth", "peer", "name", "pa"}));
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "set", "va", "up"}));

  auto port = make_notification_port();
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  auto watcher = NetworkWatcher::start(*port, [&] {
    std::lock_guard lock(m);
    ++calls;
    cv.notify_all();
  });
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  auto wait_for_call = [&](int above) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls > above; });
  };
  ASSERT_TRUE(PrivateNetns::run({"ip", "addr", "add", "10.77.0.2/24", "dev", "va"}));
  EXPECT_TRUE(wait_for_call(0));
  int before = [&] { std::lock_guard lock(m); return calls; }();
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va"}));
  EXPECT_TRUE(wait_for_call(before));

  (*watcher)->stop();
  before = [&] { std::lock_guard lock(m); return calls; }();
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "del", "default"}));
  (*watcher)->stop();  // a second stop returns at once
  std::lock_guard lock(m);
  EXPECT_EQ(calls, before);
}

// The registrations share one reader: cancelling one must silence it alone, at once.
TEST(LinuxNotifications, ACancelledRegistrationFallsSilentWhileTheOthersGoOn) {
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "add", "va", "type", "veth", "peer", "name", "pa"}));
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "set", "va", "up"}));

  std::mutex m;
  std::condition_variable cv;
  int route_calls = 0, address_calls = 0;
  auto counting = [&](int& calls) {
    return [&] {
      std::lock_guard lock(m);
      ++calls;
      cv.notify_all();
    };
  };
  auto port = make_notification_port();
  auto route = port->subscribe(ChangeKind{ChangeKind::Source::Routes, kFamilyInet}, counting(route_calls));
  auto address = port->subscribe(ChangeKind{ChangeKind::Source::Interfaces, kFamilyInet}, counting(address_calls));
  ASSERT_TRUE(route.subscription) << route.detail;
  ASSERT_TRUE(address.subscription) << address.detail;
  auto wait_until = [&](auto done) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), done);
  };
  auto counts = [&] {
    std::lock_guard lock(m);
    return std::pair{route_calls, address_calls};
  };

  // A new address is an address notice and, through its connected route, a route notice.
  ASSERT_TRUE(PrivateNetns::run({"ip", "addr", "add", "10.77.0.2/24", "dev", "va"}));
  EXPECT_TRUE(wait_until([&] { return route_calls > 0 && address_calls > 0; }));

  address.subscription.reset();
  auto [routes_before, addresses_after_cancel] = counts();
  ASSERT_TRUE(PrivateNetns::run({"ip", "addr", "add", "10.77.1.2/24", "dev", "va"}));
  EXPECT_TRUE(wait_until([&] { return route_calls > routes_before; }));
  EXPECT_EQ(counts().second, addresses_after_cancel);

  route.subscription.reset();
  auto silent = counts();
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va"}));
  ASSERT_TRUE(PrivateNetns::run({"ip", "addr", "add", "10.77.2.2/24", "dev", "va"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(counts(), silent);

  // The reader starts again for a registration made after the last one went.
  route = port->subscribe(ChangeKind{ChangeKind::Source::Routes, kFamilyInet}, counting(route_calls));
  ASSERT_TRUE(route.subscription) << route.detail;
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "del", "default"}));
  EXPECT_TRUE(wait_until([&] { return route_calls > silent.first; }));
  route.subscription.reset();
}

// The whole sensor over the kernel: real notifications, debounce on virtual time.
struct KernelSensorRig {
  ManualClock clock;
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::mutex mutex;
  std::condition_variable collected;
  int collections = 0;
  int proxy_refreshes = 0;

  NetworkSensorDeps deps() {
    NetworkSensorDeps d = platform_deps([this] {
      std::lock_guard lock(mutex);
      ++proxy_refreshes;
    });
    d.clock = &clock;
    d.collect = [this, inner = d.collect] {
      auto result = inner();
      std::lock_guard lock(mutex);
      ++collections;
      collected.notify_all();
      return result;
    };
    return d;
  }
  int count() {
    std::lock_guard lock(mutex);
    return collections;
  }
  bool wait_for_collection_after(int n) {
    std::unique_lock lock(mutex);
    return collected.wait_for(lock, std::chrono::seconds(10), [&] { return collections > n; });
  }
  // Lets the debounce window that a kernel notification opened run out.
  void let_window_pass() {
    ASSERT_TRUE(clock.wait_for_sleepers(2, std::chrono::seconds(10))) << "no notification arrived";
    int before = count();
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(wait_for_collection_after(before)) << "no refresh after the quiet window";
  }
  // One verification tick and its refresh: whatever is still in flight has been collected.
  void settle() {
    int before = count();
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(clock.wait_for_sleepers(2, std::chrono::seconds(10))) << "the verification tick sent nothing";
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(wait_for_collection_after(before)) << "no refresh after the verification tick";
  }
  std::vector<std::string> updates() {
    std::vector<std::string> out;
    for (const auto& e : host->emitted()) {
      EXPECT_EQ(e.event, "network-updated");
      out.push_back(e.payload);
    }
    return out;
  }
};

TEST(LinuxSensor, AddingAndDeletingADefaultRouteGiveOneUpdateEach) {
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "add", "va", "type", "veth", "peer", "name", "pa"}) &&
              PrivateNetns::run({"ip", "link", "set", "va", "up"}) && PrivateNetns::run({"ip", "link", "set", "pa", "up"}) &&
              PrivateNetns::run({"ip", "addr", "add", "10.77.0.2/24", "dev", "va"}) &&
              PrivateNetns::run({"ip", "neigh", "add", "10.77.0.1", "lladdr", "02:00:00:00:77:01", "dev", "va", "nud",
                                 "permanent"}));
  const std::string offline = R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})";
  const std::string online =
      R"({"connected":true,"connections":[{"interfaceName":"va","interfaceKind":"ethernet","isDefault":true,)"
      R"("isVpn":false,"gatewayIp":"10.77.0.1","gatewayMac":"02:00:00:00:77:01","subnets":["10.77.0.0/24"],)"
      R"("ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":null})";

  KernelSensorRig rig;
  NetworkSensor sensor(rig.deps());
  ASSERT_TRUE(sensor.start(rig.host).ok());
  ASSERT_TRUE(rig.clock.wait_for_sleepers(1, std::chrono::seconds(10)));
  EXPECT_EQ(rig.updates(), std::vector<std::string>{offline});

  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va", "metric", "30"}));
  rig.let_window_pass();
  rig.settle();
  EXPECT_EQ(rig.updates(), (std::vector<std::string>{offline, online}));
  ASSERT_EQ(rig.host->sent().size(), 2u);
  auto items = std::get<NetworkListEvent>(rig.host->sent()[1]).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].gateway_mac, "02:00:00:00:77:01");

  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "del", "default", "via", "10.77.0.1", "dev", "va"}));
  rig.let_window_pass();
  rig.settle();
  EXPECT_EQ(rig.updates(), (std::vector<std::string>{offline, online, offline}));
  EXPECT_EQ(rig.proxy_refreshes, 3);
  EXPECT_TRUE(sensor.stop().ok());
}

TEST(LinuxSensor, ThreadNamesAreShortenedForTheKernelOnly) {
  auto host = std::make_shared<testing::FakeHost>();
  ManualClock clock;
  NetworkSensorDeps deps = platform_deps([] {});
  deps.clock = &clock;
  deps.collect = [] { return Result<NetworkInfo>(NetworkInfo{}); };
  testing::FakePort port;
  deps.start_watcher = [&](ChangeCallback cb) { return NetworkWatcher::start(port, std::move(cb)); };
  NetworkSensor sensor(deps);
  ASSERT_TRUE(sensor.start(host).ok());
  // Both threads are past their naming once both sleep on the clock.
  port.fire(0);
  ASSERT_TRUE(clock.wait_for_sleepers(2, std::chrono::seconds(10)));
  std::set<std::string> names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name)) names.insert(name);
    }
    closedir(dir);
  }
  EXPECT_EQ(names.count("network-debounc"), 1u);
  EXPECT_EQ(names.count("network-verify-"), 1u);
  EXPECT_TRUE(sensor.stop().ok());
}

}  // namespace
}  // namespace varn::sensors
