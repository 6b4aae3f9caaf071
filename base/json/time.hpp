#pragma once
// Instants as RFC 3339 UTC text ending in "Z": "2025-03-04T05:06:07Z", with a fraction of
// 3, 6 or 9 digits only when the sub-second part is not zero (the shortest of the three that
// shows every non-zero digit).
#include "base/runtime/result.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace base::json {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

std::string format_time(UtcTime t);

// Reads the texts format_time writes, and any fraction of 1 to 9 digits; only "Z" (or "z")
// as offset, "T" or "t" between date and time. Fails on anything else.
Result<UtcTime> parse_time(std::string_view text);

}  // namespace base::json
