#pragma once
// The raw facts the monitor enumeration needs from the OS. Adapters only make the calls and
// fill these records; every decision is in enumerate_monitors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sensors {

// One active display path's target.
struct DisplayTargetRow {
  std::string monitor_device_path;  // "" when the OS gave none
  std::string friendly_name;        // untrimmed, as the OS gave it
  std::uint32_t output_technology = 0;
};

struct MonitorDevice {
  std::string device_name;
  std::string device_string;
  std::string device_id;  // the device interface path
};

struct DisplayAdapter {
  std::string device_name;
  std::vector<MonitorDevice> monitors;  // in index order
};

class DisplayEnumerationPort {
 public:
  virtual ~DisplayEnumerationPort() = default;
  // Targets of the active paths, in path order; empty when the query fails.
  virtual std::vector<DisplayTargetRow> active_targets() = 0;
  // Adapters in index order, each with its monitors in index order.
  virtual std::vector<DisplayAdapter> display_devices() = 0;
  // The bytes of a value ("EDID" or "BAD_EDID") of the display instance `model`\`instance`,
  // unvalidated; none when the key or value does not exist or cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> read_display_value(std::string_view model, std::string_view instance,
                                                                      std::string_view value_name) = 0;
};

}  // namespace varn::sensors
