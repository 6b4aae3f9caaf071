#include "sensors/monitor/display_port_cases.hpp"
#include "sensors/monitor/fake_display_port.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varn::sensors {
namespace {

using namespace testing;

// The table runs here on the fake, and on the sysfs adapter over a fixture tree in
// platform/display_port_linux_test.cpp.
class DisplayPortTable : public ::testing::TestWithParam<DisplayPortCase> {};

TEST_P(DisplayPortTable, EnumeratesTheExpectedMonitors) {
  FakeDisplayPort port;
  GetParam().fake(port);
  expect_monitors(port, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Fake, DisplayPortTable, ::testing::ValuesIn(display_port_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varn::sensors
