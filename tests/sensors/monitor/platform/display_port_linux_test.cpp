#include "sensors/monitor/platform/display_port_linux.hpp"

#include "sensors/fake_sensor_host.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"
#include "sensors/monitor/sysfs_tree.hpp"

#include <gtest/gtest.h>

#include <future>

namespace varn::sensors {
namespace {

using namespace std::chrono_literals;
using testing::read_fixture;
using testing::SysfsTree;

constexpr char kGuid[] = "{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

TEST(SysfsDisplayPort, ListsConnectedExternalMonitors) {
  SysfsTree tree;
  tree.card("card0");
  tree.card("card1");
  tree.card("renderD128");
  tree.file("version", "drm 1.1.0 20060810\n");
  tree.connector("card0-eDP-1", "connected", read_fixture("samsung.bin"));  // laptop panel
  tree.connector("card0-DP-1", "disconnected", {});
  tree.connector("card0-HDMI-A-1", "connected", read_fixture("dell.bin"));
  tree.connector("card0-DP-10", "connected", read_fixture("short.bin"));  // after DP-2 by number
  tree.connector("card0-DP-2", "connected", read_fixture("lg.bin"));
  tree.connector("card0-Virtual-1", "unknown", {});
  tree.connector("card1-DSI-1", "connected", read_fixture("benq.bin"));  // built-in panel
  tree.connector("card1-VGA-1", "connected", {});                        // no EDID at all

  SysfsDisplayPort port(tree.root());
  auto list = enumerate_monitors(port);
  ASSERT_TRUE(list.ok());
  struct Expected {
    const char* device_name;
    const char* device_string;
    std::string device_id;
    const char* manufacturer;
    const char* product;
    const char* serial;
    std::size_t length;
  };
  const Expected expected[] = {
      {"card0-DP-2", "Generic PnP Monitor", std::string("\\\\?\\DISPLAY#GSM5B7F#card0-DP-2#") + kGuid, "LG (GSM)",
       "5B7F", "  SN42", 128},
      {"card0-DP-10", "Generic Non-PnP Monitor", std::string("\\\\?\\DISPLAY#DEL1234#card0-DP-10#") + kGuid,
       "Dell (DEL)", "1234", "", 0},
      {"card0-HDMI-A-1", "Generic PnP Monitor", std::string("\\\\?\\DISPLAY#DEL1234#card0-HDMI-A-1#") + kGuid,
       "Dell (DEL)", "1234", "00000001", 128},
      {"card1-VGA-1", "Generic Non-PnP Monitor", std::string("\\\\?\\DISPLAY#NOEDID#card1-VGA-1#") + kGuid, "", "", "",
       0},
  };
  ASSERT_EQ(list->size(), std::size(expected));
  for (std::size_t i = 0; i < list->size(); ++i) {
    SCOPED_TRACE(i);
    const auto& info = (*list)[i];
    EXPECT_EQ(info.device_name, expected[i].device_name);
    EXPECT_EQ(info.device_string, expected[i].device_string);
    EXPECT_EQ(info.device_id, expected[i].device_id);
    EXPECT_EQ(info.manufacturer, expected[i].manufacturer);
    EXPECT_EQ(info.product_code, expected[i].product);
    EXPECT_EQ(info.serial_number, expected[i].serial);
    EXPECT_EQ(info.raw_edid_len, expected[i].length);
  }
}

TEST(SysfsDisplayPort, MissingDrmFolderGivesAnEmptyList) {
  SysfsDisplayPort port("/nonexistent/varn/class/drm");
  auto list = enumerate_monitors(port);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
}

TEST(SysfsDisplayPort, EachEnumerationLooksAfresh) {
  SysfsTree tree;
  tree.card("card0");
  SysfsDisplayPort port(tree.root());
  EXPECT_TRUE(enumerate_monitors(port)->empty());
  tree.connector("card0-DP-1", "connected", read_fixture("dell.bin"));
  EXPECT_EQ(enumerate_monitors(port)->size(), 1u);
  tree.connector("card0-DP-1", "disconnected", {});
  EXPECT_TRUE(enumerate_monitors(port)->empty());
}

TEST(PlatformMonitorSensor, StartsOnAMachineWithoutDisplays) {
  auto host = std::make_shared<testing::FakeSensorHost>();
  auto sensor = make_monitor_sensor(make_display_port(), make_display_change_source());
  EXPECT_EQ(sensor->id(), "monitor");
  EXPECT_EQ(sensor->name(), "Monitor Sensor");
  ASSERT_TRUE(sensor->start(host).ok());
  EXPECT_EQ(sensor->status(), SensorStatus::Running);
  EXPECT_TRUE(get_monitor_info(host->monitor_cache()).ok());
  ASSERT_EQ(host->emitted().size(), 1u);
  EXPECT_EQ(host->emitted()[0].event, "monitors-updated");
  ASSERT_TRUE(sensor->stop().ok());
  EXPECT_EQ(sensor->status(), SensorStatus::Stopped);
}

}  // namespace
}  // namespace varn::sensors
