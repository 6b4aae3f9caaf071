// The whole network sensor over the Linux adapters.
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

namespace varn::sensors {
namespace {

using testing::PrivateNetns;

// The whole sensor over the kernel: real notifications, debounce on virtual time.
struct KernelSensorRig {
  base::ManualClock clock;
  std::shared_ptr<testing::FakeSensorHost> host = std::make_shared<testing::FakeSensorHost>();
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
    clock.advance(std::chrono::milliseconds(300));  // and a window a late notice opened
    ASSERT_TRUE(wait_for_collection_after(before)) << "no refresh at the verification tick";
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
              PrivateNetns::run({"ip", "link", "set", "va", "up"}) &&
              PrivateNetns::run({"ip", "link", "set", "pa", "up"}) &&
              PrivateNetns::run({"ip", "addr", "add", "10.77.0.2/24", "dev", "va"}) &&
              PrivateNetns::run(
                  {"ip", "neigh", "add", "10.77.0.1", "lladdr", "02:00:00:00:77:01", "dev", "va", "nud", "permanent"}));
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
  auto host = std::make_shared<testing::FakeSensorHost>();
  base::ManualClock clock;
  NetworkSensorDeps deps = platform_deps([] {});
  deps.clock = &clock;
  deps.collect = [] { return base::Result<NetworkInfo>(NetworkInfo{}); };
  testing::FakeNetworkChangeSource source;
  deps.start_watcher = [&](ChangeCallback cb) { return NetworkWatcher::start(source, std::move(cb)); };
  NetworkSensor sensor(deps);
  ASSERT_TRUE(sensor.start(host).ok());
  // Both threads are past their naming once both sleep on the clock.
  source.fire(0);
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
