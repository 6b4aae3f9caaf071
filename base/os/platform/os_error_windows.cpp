#include "base/os/platform/os_error_windows.hpp"

#include "base/os/platform/text_windows.hpp"

#include <windows.h>

namespace base::os {

std::string system_message(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::string message = narrow(std::wstring_view(buffer, length));
  LocalFree(buffer);
  return std::string(trim_system_message(message));
}

std::string win32_error_text(std::uint32_t code) { return format_os_error(system_message(code), code); }

OsError win32_error(std::uint32_t code) { return OsError{code, win32_error_text(code)}; }

OsError last_win32_error() { return win32_error(GetLastError()); }

std::string hresult_text(std::int32_t hresult) {
  return format_hresult(system_message(static_cast<std::uint32_t>(hresult)), hresult);
}

}  // namespace base::os
