#include "sensors/monitor/platform/change_source_windows.hpp"

#include "base/runtime/clock.hpp"
#include "sensors/fake_sensor_host.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/monitor_json.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace varn::sensors {
namespace {

using namespace std::chrono_literals;

TEST(WindowsDisplayChangeSource, HiddenWindowAnnouncesDisplayChanges) {
  base::ManualClock clock;
  auto state = std::make_shared<DisplayChangeState>();
  auto host = std::make_shared<testing::FakeSensorHost>();
  MonitorSensorDeps deps;
  deps.enumerate = [] { return base::Result<std::vector<MonitorInfo>>(std::vector<MonitorInfo>{}); };
  deps.source = std::make_shared<WindowsDisplayChangeSource>();
  deps.clock = &clock;
  deps.state = state;
  MonitorSensor sensor(std::move(deps));
  for (int round = 0; round < 2; ++round) {  // the second start reuses the registered class
    SCOPED_TRACE(round);
    ASSERT_TRUE(sensor.start(host).ok());
    HWND window = FindWindowW(kWatcherWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    SendMessageW(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
    // The debounce thread took the change and now settles on the clock.
    EXPECT_TRUE(clock.wait_for_sleepers(1, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(sensor.stop().ok());
    EXPECT_EQ(sensor.status(), SensorStatus::Stopped);
  }
}

}  // namespace
}  // namespace varn::sensors
