#include "base/logging/format.hpp"

#include <fmt/format.h>

#include <iterator>

namespace base::log {
namespace {

struct UtcFields {
  int year;
  unsigned month, day, hour, minute, second;
};

UtcFields utc_fields(SystemTime time) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(time);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()),
          static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

void append_log_line(std::string& out, SystemTime time, Level level, std::string_view target,
                     std::string_view message) {
  const UtcFields t = utc_fields(time);
  fmt::format_to(std::back_inserter(out), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ", t.year, t.month, t.day,
                 t.hour, t.minute, t.second, level_name(level), target);
  out.append(message);
  out.push_back('\n');
}

std::string format_log_line(SystemTime time, Level level, std::string_view target, std::string_view message) {
  std::string line;
  append_log_line(line, time, level, target, message);
  return line;
}

std::string rotated_log_file_name(std::string_view stem, SystemTime time) {
  const UtcFields t = utc_fields(time);
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", stem, t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

}  // namespace base::log
