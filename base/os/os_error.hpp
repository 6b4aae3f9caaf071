#pragma once
// Operating-system failures as users see them: the system's message followed by the code,
// Win32 and errno codes in decimal, HRESULTs in hexadecimal.
#include <cstdint>
#include <string>
#include <string_view>

namespace base::os {

struct OsError {
  std::uint32_t code = 0;
  std::string text;
};

// "message (os error N)", or "os error N" when the system has no message for the code.
std::string format_os_error(std::string_view message, std::uint32_t code);

// "message (0xHHHHHHHH)", or "0xHHHHHHHH" alone when the system has no message for it.
std::string format_hresult(std::string_view message, std::int32_t hresult);

// System messages end in a line break (FormatMessage gives "...\r\n"); callers append
// their own text after them, so the break and any blanks before it go.
std::string_view trim_system_message(std::string_view message);

}  // namespace base::os
