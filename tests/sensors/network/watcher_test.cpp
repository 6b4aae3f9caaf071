#include "sensors/network/watcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "sensors/network/fake_change_source.hpp"
#include "support/log_capture.hpp"

namespace varn::sensors {
namespace {

using testing::FakeNetworkChangeSource;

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
    FakeNetworkChangeSource source;
    source.route_v4 = c.route_v4, source.route_v6 = c.route_v6, source.iface_v4 = c.iface_v4,
    source.iface_v6 = c.iface_v6;
    source.open = c.open, source.reg = c.reg;
    auto watcher = NetworkWatcher::start(source, [] {});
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
    // Only what was subscribed is ended, and only once.
    const std::size_t subscribed = source.callbacks.size();
    source.calls.clear();
    if (watcher.ok()) (*watcher)->stop();
    EXPECT_EQ(source.calls.size(), watcher.ok() ? subscribed : 0u) << c.name;
  }
}

// A computer without Wi-Fi is no fault: its refusal is said at debug, the others at warn.
TEST(Watcher, NoWifiAtAllIsNoWarning) {
  for (bool absent : {false, true}) {
    varn::testing::LogCapture log;
    FakeNetworkChangeSource source;
    source.open = 1062;
    source.wireless_absent = absent;
    ASSERT_TRUE(NetworkWatcher::start(source, [] {}).ok());
    std::vector<base::log::Level> levels;
    for (const auto& record : log.take_records())
      if (record.message.find("WlanOpenHandle failed") != std::string::npos) levels.push_back(record.level);
    EXPECT_EQ(levels, std::vector<base::log::Level>{absent ? base::log::Level::Debug : base::log::Level::Warn});
  }
}

TEST(Watcher, StopUnregistersInOrderOnceAndSilencesCallbacks) {
  FakeNetworkChangeSource source;
  int calls = 0;
  auto watcher = NetworkWatcher::start(source, [&] { ++calls; });
  ASSERT_TRUE(watcher.ok());
  ASSERT_EQ(source.callbacks.size(), 5u);
  for (std::size_t i = 0; i < source.callbacks.size(); ++i) source.fire(i);
  EXPECT_EQ(calls, 5);
  source.fire(4);
  EXPECT_EQ(calls, 6);

  source.calls.clear();
  (*watcher)->stop();
  EXPECT_EQ(source.calls,
            (std::vector<std::string>{"end wireless", "end route2", "end route23", "end iface2", "end iface23"}));
  source.fire(0);
  EXPECT_EQ(calls, 6);

  source.calls.clear();
  (*watcher)->stop();
  EXPECT_TRUE(source.calls.empty());
}

TEST(Watcher, SubscribesRoutesThenInterfacesEachFamilyThenWireless) {
  FakeNetworkChangeSource source;
  auto watcher = NetworkWatcher::start(source, [] {});
  ASSERT_TRUE(watcher.ok());
  EXPECT_EQ(source.calls, (std::vector<std::string>{"route2", "route23", "iface2", "iface23", "wireless"}));
}

TEST(Watcher, StopWaitsForARunningCallback) {
  FakeNetworkChangeSource source;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto watcher = NetworkWatcher::start(source, [&] {
    entered.set_value();
    released.wait();
  });
  ASSERT_TRUE(watcher.ok());
  std::thread os_thread([&source] { source.fire(0); });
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
