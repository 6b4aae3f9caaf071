#include "logging/log.hpp"

#include <cstdio>
#include <mutex>

namespace varn::logging {

// Until the log service installs its sinks, records go to standard error.
bool enabled(Level level) noexcept { return level <= Level::Info; }

void write(Level level, std::string_view target, std::string_view message) noexcept {
  static std::mutex mutex;
  static constexpr const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "[%s][%.*s] %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace varn::logging
