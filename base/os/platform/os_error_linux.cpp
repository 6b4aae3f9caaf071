#include "base/os/platform/os_error_linux.hpp"

#include <cstring>

namespace base::os {

std::string errno_message(int error) {
  char buffer[256];
  // GNU strerror_r: returns the message, which may or may not be in buffer.
  const char* message = strerror_r(error, buffer, sizeof buffer);
  return message != nullptr ? message : "";
}

std::string errno_text(int error) { return format_os_error(errno_message(error), static_cast<std::uint32_t>(error)); }

}  // namespace base::os
