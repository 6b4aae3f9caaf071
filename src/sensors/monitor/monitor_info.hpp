#pragma once
// One external monitor, and the reduced record of it that the service sees.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varn::sensors {

// Texts are never absent: what neither the OS nor the EDID gives is "".
struct MonitorInfo {
  std::string device_name;
  std::string device_string;
  std::string device_id;
  std::string monitor_name;
  std::string manufacturer;
  std::string manufacturer_id;
  std::string product_code;
  std::string serial_number;
  std::optional<std::uint8_t> manufacture_week;
  std::optional<std::uint16_t> manufacture_year;
  std::string edid_hex;
  std::size_t raw_edid_len = 0;
  bool unrecognized = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// The same records in the same order, every field compared: a reading equal to the cached one
// is no change.
inline bool monitor_lists_equal(const std::vector<MonitorInfo>& a, const std::vector<MonitorInfo>& b) { return a == b; }

struct MonitorActivityItem {
  std::string serial_number;
  std::string product_code;
  std::optional<std::string> display_name;
  std::optional<std::string> manufacturer_id;
  std::optional<std::uint8_t> manufacture_week;
  std::optional<std::uint16_t> manufacture_year;
  friend bool operator==(const MonitorActivityItem&, const MonitorActivityItem&) = default;
};

}  // namespace varn::sensors
