#include "sensors/monitor/platform/display_port_windows.hpp"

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

// Wine shows one display, reported as the computer's internal panel: nothing external.
TEST(WindowsDisplayPort, TheInternalDisplayIsLeftOut) {
  WindowsDisplayPort port;
  const auto targets = port.active_targets();
  const auto adapters = port.display_devices();
  ASSERT_FALSE(adapters.empty());
  // Empty because the one monitor is matched to a built-in target, not because none was found.
  const DisplayTargetMap map = build_target_map(targets);
  std::size_t monitors = 0;
  for (const auto& adapter : adapters) {
    for (const auto& monitor : adapter.monitors) {
      ++monitors;
      const auto target = map.find(lower_ascii(monitor.device_id));
      ASSERT_NE(target, map.end()) << monitor.device_id;
      EXPECT_TRUE(target->second.built_in);
    }
  }
  EXPECT_GT(monitors, 0u);
  auto list = enumerate_monitors(port);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty()) << write_monitor_list(*list);
}

// Values written into the test prefix's registry, read back through the real calls.
TEST(WindowsDisplayPort, ReadsEdidValuesFromTheRegistry) {
  const wchar_t kKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\VRN0001\\1&2&3\\Device Parameters";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::vector<BYTE> big(300), small(100);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i);
  ASSERT_EQ(RegSetValueExW(key, L"EDID", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"BAD_EDID", 0, REG_BINARY, small.data(), static_cast<DWORD>(small.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);

  WindowsDisplayPort port;
  auto edid = port.read_display_value("VRN0001", "1&2&3", "EDID");  // more than the first 256-byte buffer
  ASSERT_TRUE(edid.has_value());
  EXPECT_EQ(*edid, std::vector<std::uint8_t>(big.begin(), big.end()));
  EXPECT_FALSE(port.read_display_value("VRN0001", "1&2&3", "BAD_EDID").has_value());  // under a base block
  EXPECT_FALSE(port.read_display_value("VRN0001", "1&2&3", "MISSING").has_value());
  EXPECT_FALSE(port.read_display_value("VRN0001", "9&9", "EDID").has_value());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\VRN0001");
}

TEST(WindowsMonitorSensor, StartsUnderWine) {
  auto host = std::make_shared<testing::FakeSensorHost>();
  auto sensor = make_monitor_sensor(make_platform_display_port(), make_platform_display_change_source());
  ASSERT_TRUE(sensor->start(host).ok());
  EXPECT_EQ(sensor->status(), SensorStatus::Running);
  ASSERT_EQ(host->emitted().size(), 1u);
  EXPECT_EQ(host->emitted()[0].payload, "[]");
  ASSERT_TRUE(sensor->stop().ok());
}

}  // namespace
}  // namespace varn::sensors
