// The Windows notifications against the system they run on (Wine in CI).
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

}  // namespace
}  // namespace varn::sensors
