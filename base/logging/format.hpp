#pragma once
// The text of the log file: one line per record and the names of rotated files, all in UTC.
#include "base/logging/log.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace base::log {

using SystemTime = std::chrono::system_clock::time_point;

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level) noexcept;

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message\n", appended to `out`.
void append_log_line(std::string& out, SystemTime time, Level level, std::string_view target, std::string_view message);
std::string format_log_line(SystemTime time, Level level, std::string_view target, std::string_view message);

// "<stem>_YYYY-MM-DD_HH-MM-SS.log" for a rotation at `time`.
std::string rotated_log_file_name(std::string_view stem, SystemTime time);

}  // namespace base::log
