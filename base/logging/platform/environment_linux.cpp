// The log level from the environment, as the process received it.
#include "base/logging/config.hpp"

#include <cstdlib>
#include <string>

namespace base::log {

LevelFilter log_level_from_environment(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr) return parse_log_level(std::nullopt);
  return parse_log_level(std::string_view(value));
}

}  // namespace base::log
