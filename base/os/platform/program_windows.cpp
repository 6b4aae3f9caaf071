#include "base/os/platform/program_windows.hpp"

#include "base/os/platform/os_error_windows.hpp"

#include <windows.h>

namespace base::os {

Result<std::wstring> program_file() {
  // The call truncates silently when the buffer is short, so grow it until the path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return err(win32_error_text(GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace base::os
