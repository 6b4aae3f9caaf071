// The Windows tables against the system they run on (Wine in CI).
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

TEST(WindowsTables, SnapshotOfThisHostIsConsistent) {
  auto tables = make_platform_network_tables();
  NetworkInfo info = collect_network_snapshot(*tables);
  int defaults = 0;
  for (const auto& c : info.connections) {
    defaults += c.is_default;
    EXPECT_TRUE(c.gateway_ip.has_value());
    EXPECT_EQ(c.is_vpn, c.interface_kind == "tunnel");
  }
  EXPECT_EQ(info.connected, !info.connections.empty());
  EXPECT_EQ(defaults, info.connected ? 1 : 0);
  EXPECT_FALSE(write_network_info(info).empty());
  // The adapter list of a running system is never empty (loopback at least).
  EXPECT_FALSE(tables->adapters().empty());
}

}  // namespace
}  // namespace varn::sensors
