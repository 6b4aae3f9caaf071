#include "base/os/os_error.hpp"

#include <cstdio>

namespace base::os {

std::string_view trim_system_message(std::string_view message) {
  const auto end = message.find_last_not_of(" \t\r\n");
  return end == std::string_view::npos ? std::string_view{} : message.substr(0, end + 1);
}

std::string format_os_error(std::string_view message, std::uint32_t code) {
  message = trim_system_message(message);
  std::string text(message);
  if (!text.empty()) text += " (";
  text += "os error " + std::to_string(code);
  if (!message.empty()) text += ')';
  return text;
}

std::string format_hresult(std::string_view message, std::int32_t hresult) {
  char code[11];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hresult)));
  message = trim_system_message(message);
  if (message.empty()) return code;
  return std::string(message) + " (" + code + ")";
}

}  // namespace base::os
