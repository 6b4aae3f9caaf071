#pragma once
// Listing the external monitors with their EDID identity, over a DisplayEnumerationPort.
#include "base/runtime/result.hpp"
#include "sensors/monitor/display_port.hpp"
#include "sensors/monitor/monitor_info.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sensors {

// An entry of the map of active display targets, keyed by the lower-cased device path.
struct DisplayTarget {
  std::string friendly_name;  // trimmed
  bool built_in = false;
  friend bool operator==(const DisplayTarget&, const DisplayTarget&) = default;
};
using DisplayTargetMap = std::map<std::string, DisplayTarget>;

// Output technologies of panels built into the computer (LVDS, embedded DisplayPort,
// embedded UDI, internal).
bool is_built_in_output_technology(std::uint32_t technology);
// A later row with the same key replaces an earlier one; rows without a path are left out.
DisplayTargetMap build_target_map(const std::vector<DisplayTargetRow>& rows);
// Letters A-Z to lower case, every other byte unchanged.
std::string lower_ascii(std::string_view text);

// The model and instance segments of a "\\?\DISPLAY#model#instance#..." device path.
struct DisplayDeviceId {
  std::string model;
  std::string instance;
  friend bool operator==(const DisplayDeviceId&, const DisplayDeviceId&) = default;
};
std::optional<DisplayDeviceId> parse_display_device_id(std::string_view device_id);

// Reading the active display paths takes two calls, GetDisplayConfigBufferSizes then
// QueryDisplayConfig, each giving its Win32 status. A monitor that arrives between them, which is
// when the sensor refreshes, makes the second fail with ERROR_INSUFFICIENT_BUFFER; the pair is
// made again, up to kDisplayConfigAttempts times. `sizes` gives the counts the buffers need;
// `query` fills buffers of those counts. True once `query` succeeded for a non-zero path count.
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr int kDisplayConfigAttempts = 4;
bool query_display_config(const std::function<std::uint32_t(std::uint32_t& paths, std::uint32_t& modes)>& sizes,
                          const std::function<std::uint32_t(std::uint32_t paths, std::uint32_t modes)>& query);

// The enumeration. Never fails as a whole: each failure only makes the list smaller or a
// record poorer. `unrecognized` is left false; the sensor sets it.
base::Result<std::vector<MonitorInfo>> enumerate_monitors(DisplayEnumerationPort& port);

// True when the service could not tell this monitor from another: no product code or serial.
bool is_unrecognized(const MonitorInfo& info);

}  // namespace varn::sensors
