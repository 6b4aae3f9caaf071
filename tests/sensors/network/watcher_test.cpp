#include "sensors/network/watcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "support/log_capture.hpp"
#include "sensors/network/fake_port.hpp"

namespace varn::sensors {
namespace {

using testing::FakePort;

TEST(Watcher, StartSucceedsUnlessEverythingFailed) {
  struct Case {
    const char* name;
    std::uint32_t route_v4, route_v6, iface_v4, iface_v6, open, reg;
    const char* error;  // nullptr: starts
  };
  const Case cases[] = {
      {"all register", 0, 0, 0, 0, 0, 0, nullptr},
      {"no WLAN service", 0, 0, 0, 0, 1062, 0, nullptr},
      {"WLAN registration refused (as under Wine)", 0, 0, 0, 0, 0, 120, nullptr},
      {"only WLAN", 5, 5, 5, 5, 0, 0, nullptr},
      {"only one IP registration", 5, 5, 5, 0, 1062, 0, nullptr},
      {"nothing", 5, 8, 50, 87, 1062, 0,
       "Failed to register Windows network change notifications: "
       "NotifyRouteChange2 failed for family ADDRESS_FAMILY(2): WIN32_ERROR(5); "
       "NotifyRouteChange2 failed for family ADDRESS_FAMILY(23): WIN32_ERROR(8); "
       "NotifyIpInterfaceChange failed for family ADDRESS_FAMILY(2): WIN32_ERROR(50); "
       "NotifyIpInterfaceChange failed for family ADDRESS_FAMILY(23): WIN32_ERROR(87); "
       "WlanOpenHandle failed: 1062"},
      {"nothing, WLAN opened", 5, 5, 5, 5, 0, 120,
       "Failed to register Windows network change notifications: "
       "NotifyRouteChange2 failed for family ADDRESS_FAMILY(2): WIN32_ERROR(5); "
       "NotifyRouteChange2 failed for family ADDRESS_FAMILY(23): WIN32_ERROR(5); "
       "NotifyIpInterfaceChange failed for family ADDRESS_FAMILY(2): WIN32_ERROR(5); "
       "NotifyIpInterfaceChange failed for family ADDRESS_FAMILY(23): WIN32_ERROR(5); "
       "WlanRegisterNotification failed: 120"},
  };
  for (const Case& c : cases) {
    varn::testing::LogCapture log;
    FakePort port;
    port.route_v4 = c.route_v4, port.route_v6 = c.route_v6, port.iface_v4 = c.iface_v4, port.iface_v6 = c.iface_v6;
    port.open = c.open, port.reg = c.reg;
    auto watcher = NetworkWatcher::start(port, [] {});
    if (c.error) {
      ASSERT_FALSE(watcher.ok()) << c.name;
      EXPECT_EQ(watcher.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(watcher.ok()) << c.name << ": " << (watcher.ok() ? "" : watcher.error());
    }
    // Every failure is logged as it happens; the successes only at debug level.
    std::size_t warnings = 0;
    for (const auto& line : log.take()) {
      if (line.find(" failed") != std::string::npos) {
        ++warnings;
        EXPECT_EQ(line.rfind("test::watcher [network-watcher] ", 0), 0u) << line;
      } else {
        EXPECT_NE(line.find(" registered"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(warnings, static_cast<std::size_t>((c.route_v4 != 0) + (c.route_v6 != 0) + (c.iface_v4 != 0) +
                                                 (c.iface_v6 != 0) + (c.open != 0 || c.reg != 0)))
        << c.name;
    // A refused WLAN registration closes the handle it opened.
    if (c.open == 0 && c.reg != 0) {
      EXPECT_EQ(port.calls.back(), "wlan_close") << c.name;
    }
  }
}

TEST(Watcher, StopUnregistersInOrderOnceAndSilencesCallbacks) {
  FakePort port;
  int calls = 0;
  auto watcher = NetworkWatcher::start(port, [&] { ++calls; });
  ASSERT_TRUE(watcher.ok());
  ASSERT_EQ(port.contexts.size(), 5u);
  for (void* ctx : port.contexts) dispatch_notification(ctx);
  EXPECT_EQ(calls, 5);

  // WLAN notifications count only from the accepted source and with data.
  on_wlan_notification(true, 8, 8, port.contexts[4], "test::watcher");
  on_wlan_notification(true, 1, 8, port.contexts[4], "test::watcher");
  on_wlan_notification(false, 8, 8, port.contexts[4], "test::watcher");
  dispatch_notification(nullptr);
  EXPECT_EQ(calls, 6);

  port.calls.clear();
  (*watcher)->stop();
  EXPECT_EQ(port.calls, (std::vector<std::string>{"wlan_unregister", "wlan_close", "cancel1", "cancel2", "cancel3",
                                                  "cancel4"}));
  dispatch_notification(port.contexts[0]);
  EXPECT_EQ(calls, 6);

  port.calls.clear();
  (*watcher)->stop();
  EXPECT_TRUE(port.calls.empty());
}

TEST(Watcher, StopWaitsForARunningCallback) {
  FakePort port;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto watcher = NetworkWatcher::start(port, [&] {
    entered.set_value();
    released.wait();
  });
  ASSERT_TRUE(watcher.ok());
  std::thread os_thread([ctx = port.contexts[0]] { dispatch_notification(ctx); });
  entered.get_future().wait();

  auto stopped = std::async(std::launch::async, [&] { (*watcher)->stop(); });
  // Stop cannot finish while the callback runs.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  release.set_value();
  stopped.get();
  os_thread.join();
}

}  // namespace
}  // namespace varn::sensors
