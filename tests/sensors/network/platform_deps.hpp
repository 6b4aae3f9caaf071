#pragma once
// The sensor's parts as the start-up code assembles them on this platform.
#include <functional>
#include <utility>

#include "sensors/network/platform/platform.hpp"
#include "sensors/network/sensor.hpp"

namespace varn::sensors {

inline NetworkSensorDeps platform_deps(std::function<void()> proxy_refresh) {
  return NetworkSensorDeps::with_ports(make_platform_network_tables(), make_platform_network_change_source(),
                                       std::move(proxy_refresh), name_current_thread);
}

}  // namespace varn::sensors
