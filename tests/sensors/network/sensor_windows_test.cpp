// The whole network sensor over the Windows adapters (Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "sensors/fake_sensor_host.hpp"
#include "sensors/network/network_json.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/platform_deps.hpp"
#include "sensors/network/sensor.hpp"
#include "support/log_capture.hpp"

namespace varn::sensors {
namespace {

TEST(WindowsSensor, StartsAndStopsOnThisHost) {
  auto host = std::make_shared<testing::FakeSensorHost>();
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
