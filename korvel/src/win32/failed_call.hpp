#pragma once
// How the backend reports a Win32 call that failed: "<call> failed: <the system's text>".
#include "base/os/platform/os_error_windows.hpp"

#include <windows.h>

#include <string>

namespace korvel::win32 {

// Reads the calling thread's last error, so call it straight after the failed call.
inline std::string failed(const char* call) {
  return std::string(call) + " failed: " + base::os::win32_error_text(GetLastError());
}

}  // namespace korvel::win32
