#pragma once
// The message of the sensor-change channel: always the complete current list of one kind.
#include "sensors/monitor/monitor_info.hpp"
#include "sensors/network/network_info.hpp"

#include <variant>
#include <vector>

namespace varn::sensors {

struct NetworkListEvent {
  std::vector<NetworkActivityItem> items;
  friend bool operator==(const NetworkListEvent&, const NetworkListEvent&) = default;
};

// The recognised monitors of a reading, in enumeration order; possibly empty.
struct MonitorListEvent {
  std::vector<MonitorActivityItem> items;
  friend bool operator==(const MonitorListEvent&, const MonitorListEvent&) = default;
};

using SensorEvent = std::variant<NetworkListEvent, MonitorListEvent>;

}  // namespace varn::sensors
