// The Windows adapters against the system they run on (Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "sensors/fake_host.hpp"
#include "support/log_capture.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/platform_deps.hpp"
#include "sensors/network/sensor.hpp"
#include "sensors/network/network_json.hpp"

namespace varn::sensors {
namespace {

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(WindowsTables, SnapshotOfThisHostIsConsistent) {
  auto tables = make_network_tables();
  NetworkInfo info = collect_network_snapshot(*tables);
  int defaults = 0;
  for (const auto& c : info.connections) {
    defaults += c.is_default;
    EXPECT_TRUE(c.gateway_ip.has_value());
    EXPECT_EQ(c.is_vpn, c.interface_kind == "tunnel");
  }
  EXPECT_EQ(info.connected, !info.connections.empty());
  EXPECT_EQ(defaults, info.connected ? 1 : 0);
  EXPECT_FALSE(write_network_info(info).empty());
  // The adapter list of a running system is never empty (loopback at least).
  EXPECT_FALSE(tables->adapters().empty());
}

TEST(WindowsNotifications, RegisterWhatTheSystemOffers) {
  auto port = make_notification_port();
  auto wireless = port->subscribe(ChangeKind{ChangeKind::Source::Wireless, 0}, [] {});
  EXPECT_NE(wireless.call, "WlanOpenHandle") << wireless.detail;  // the client opens everywhere
  if (under_wine()) {
    // Wine has no WLAN notifications: the client opens, the registration is refused, and the
    // watcher must start on the IP registrations alone.
    EXPECT_FALSE(wireless.subscription);
    EXPECT_EQ(wireless.call, "WlanRegisterNotification");
    EXPECT_EQ(wireless.detail, "120");
  }
  wireless.subscription.reset();

  varn::testing::LogCapture log;
  auto watcher = NetworkWatcher::start(*port, [] {});
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  (*watcher)->stop();
  if (under_wine()) {
    auto lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "korvel_app_lib::sensors::network::platform::windows [network-watcher] "
                        "WlanRegisterNotification failed: 120"),
              lines.end());
  }
}

TEST(WindowsSensor, StartsAndStopsOnThisHost) {
  auto host = std::make_shared<testing::FakeHost>();
  NetworkSensor sensor(platform_deps([] {}));
  ASSERT_TRUE(sensor.start(host).ok());
  EXPECT_EQ(sensor.status(), SensorStatus::Running);
  ASSERT_EQ(host->emitted().size(), 1u);
  EXPECT_EQ(host->emitted()[0].event, "network-updated");
  EXPECT_TRUE(get_network_info(host->network_cache()).ok());
  EXPECT_TRUE(sensor.stop().ok());
}

}  // namespace
}  // namespace varn::sensors
