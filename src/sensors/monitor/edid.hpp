#pragma once
// Decoding of an EDID block. The bytes come from a monitor: every read is bounds-checked and
// every text is printable ASCII, so nothing here can fail or produce invalid UTF-8.
#include "sensors/monitor/monitor_info.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varn::sensors {

using EdidBytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kDisplayNameTag = 0xFC;
inline constexpr std::uint8_t kSerialNumberTag = 0xFF;
// A registry value or sysfs file shorter than the base block is no EDID.
inline constexpr std::size_t kEdidBaseBlockSize = 128;

// Three letters from bytes 8-9; '?' for a 5-bit value outside 1..26. "" when too short.
std::string edid_manufacturer_id(EdidBytes edid);
// The text of the first display descriptor with `tag`, or "".
std::string edid_descriptor_text(EdidBytes edid, std::uint8_t tag);
// Bytes 12-15 as eight upper-case hex digits, "" when zero or too short.
std::string edid_serial_number(EdidBytes edid);
// Bytes 10-11 as four upper-case hex digits, "" when too short.
std::string edid_product_code(EdidBytes edid);
// Every byte as two lower-case hex digits.
std::string edid_hex(EdidBytes edid);

// The display text of a manufacturer identifier: "Dell (DEL)", "Generic", or the id unchanged.
std::string manufacturer_name(std::string_view id);

// Fills the EDID fields of `info` from a block (callers pass at least the base block).
void apply_edid(MonitorInfo& info, EdidBytes edid);

}  // namespace varn::sensors
