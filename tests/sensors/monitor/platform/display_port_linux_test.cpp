#include "sensors/monitor/platform/display_port_linux.hpp"

#include "sensors/fake_sensor_host.hpp"
#include "sensors/monitor/display_port_cases.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"
#include "sensors/monitor/sysfs_tree.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace varn::sensors {
namespace {

using namespace std::chrono_literals;
using testing::read_fixture;
using testing::SysfsTree;

// The display port's table (display_port_cases.hpp), each row's tree built in a fixture
// folder: the fake's answers hold for the kernel's DRM connectors.
class DisplayPortTable : public ::testing::TestWithParam<testing::DisplayPortCase> {};

TEST_P(DisplayPortTable, EnumeratesTheExpectedMonitors) {
  SysfsTree tree;
  GetParam().sysfs(tree);
  SysfsDisplayPort port(tree.root());
  testing::expect_monitors(port, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sysfs, DisplayPortTable, ::testing::ValuesIn(testing::display_port_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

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
  auto sensor = make_monitor_sensor(make_platform_display_port(), make_platform_display_change_source());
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
