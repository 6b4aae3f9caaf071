#pragma once
// The program's one logging facility: records with a level, a target (the writer's module
// path, e.g. "korvel_app_lib::tray") and a message. Sinks are installed by the log service.
#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace base::log {

// Most to least severe.
enum class Level { Error, Warn, Info, Debug, Trace };

// True when a record of this level passes the configured maximum level.
bool enabled(Level level) noexcept;

// Hands one record to every installed sink. Never throws.
void write(Level level, std::string_view target, std::string_view message) noexcept;

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  try {
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    write(level, target, "<log record could not be formatted>");
  }
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Error, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Info, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Debug, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Trace, target, f, std::forward<Args>(a)...);
}

}  // namespace base::log
