#include "sensors/monitor/platform/change_source_linux.hpp"

#include "sensors/fake_sensor_host.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"
#include "sensors/monitor/sysfs_tree.hpp"

#include <gtest/gtest.h>

#include <future>

namespace varn::sensors {
namespace {

TEST(UdevDisplayChangeSource, StartsAndQuits) {
  UdevDisplayChangeSource source;
  for (int round = 0; round < 2; ++round) {  // a stopped sensor can be started again
    std::promise<std::optional<std::string>> reported;
    auto thread = std::thread([&] { source.run([&](auto error) { reported.set_value(error); }, [] {}); });
    auto outcome = reported.get_future().get();
    EXPECT_EQ(outcome, std::nullopt);
    source.quit();
    thread.join();
  }
}

}  // namespace
}  // namespace varn::sensors
