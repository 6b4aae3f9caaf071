// Thread names on Windows.
#include <windows.h>

#include "base/os/platform/text_windows.hpp"
#include "sensors/network/platform/platform.hpp"

namespace varn::sensors {

void name_current_thread(const char* name) noexcept {
  // Older systems lack SetThreadDescription, and mingw's headers do not declare it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!set) return;
  set(GetCurrentThread(), base::os::wide(name).c_str());
}

}  // namespace varn::sensors
