#include "win32/dpi.hpp"

#include <shellscalingapi.h>

namespace korvel::win32 {

namespace {

template <class F>
F function_of(const wchar_t* module_name, const char* name) {
  HMODULE module = GetModuleHandleW(module_name);
  if (!module) module = LoadLibraryExW(module_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void make_process_per_monitor_aware() {
  // Windows 10 1703 and later.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = function_of<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    if (GetLastError() == ERROR_ACCESS_DENIED) return;  // set already
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) || GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  // Windows 8.1 to 10 1607: per-monitor without the v2 scaling of the frame.
  using SetAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
  if (auto set = function_of<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    HRESULT hr = set(PROCESS_PER_MONITOR_DPI_AWARE);
    if (SUCCEEDED(hr) || hr == E_ACCESSDENIED) return;
  }
  SetProcessDPIAware();
}

UINT notification_area_dpi() {
  HMONITOR monitor = MonitorFromWindow(FindWindowW(L"Shell_TrayWnd", nullptr), MONITOR_DEFAULTTOPRIMARY);
  using GetMonitorDpi = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  UINT x = 0, y = 0;
  if (auto get = function_of<GetMonitorDpi>(L"shcore.dll", "GetDpiForMonitor");
      get && monitor && SUCCEEDED(get(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0)
    return x;
  UINT system = GetDpiForSystem();
  return system > 0 ? system : USER_DEFAULT_SCREEN_DPI;
}

int small_icon_size(UINT dpi) {
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  return size > 0 ? size : MulDiv(16, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace korvel::win32
