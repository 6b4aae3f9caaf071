#pragma once
// Windows error texts from the system's message table. No <windows.h> here, so any
// adapter can include it.
#include "base/os/os_error.hpp"

#include <cstdint>
#include <string>

namespace base::os {

// FormatMessageW's text for a Win32 code or an HRESULT, trimmed; empty when it has none.
std::string system_message(std::uint32_t code);

// "message (os error N)" for a Win32 error code.
std::string win32_error_text(std::uint32_t code);
OsError win32_error(std::uint32_t code);
OsError last_win32_error();  // GetLastError() of the calling thread

// "message (0xHHHHHHHH)" for an HRESULT.
std::string hresult_text(std::int32_t hresult);

}  // namespace base::os
