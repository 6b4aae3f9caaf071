/*
 * Detects display changes by creating a hidden window and pumping its message queue on the watcher
 * thread; the window procedure turns each WM_DISPLAYCHANGE into a call of the changed callback. A
 * window procedure receives no user context, so the callback is published through the process-wide
 * g_changed pointer for as long as run lasts. quit posts WM_QUIT to the thread id that run records
 * once the window exists.
 */
#include "sensors/monitor/platform/change_source_windows.hpp"

#include "sensors/monitor/edid.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"

#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/text_windows.hpp"
#include "base/runtime/thread_body.hpp"

#include <windows.h>

#include <atomic>
#include <cwchar>

namespace varn::sensors {
namespace {

const WatcherTexts kWindowsTexts{
    "[monitor] Windows watcher thread panicked after CreateWindowExW failure: {}",
    "[monitor] Windows watcher thread panicked during startup: {}",
    "Windows monitor watcher thread exited before publishing its thread ID",
};

// One watcher window per process; the window procedure reaches its callback through this.
std::atomic<const DisplayChangeSource::Changed*> g_changed{nullptr};

LRESULT CALLBACK monitor_watcher_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DISPLAYCHANGE) {
    // The pointer is null outside a running loop, so a message arriving before run publishes it,
    // or after run clears it, does nothing.
    if (const auto* changed = g_changed.load()) {
      // Nothing may unwind into Windows from here: a failure ends the process.
      base::run_thread_body(kMonitorWatcherThread, *changed);
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void WindowsDisplayChangeSource::run(const Report& report, const Changed& changed) {
  // Points at the caller's callback, which lives only while run does; every return path resets the
  // pointer to null.
  g_changed.store(&changed);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = 0;
  window_class.lpfnWndProc = monitor_watcher_wndproc;
  window_class.lpszClassName = kWatcherWindowClass;
  (void)RegisterClassExW(&window_class);  // a class left from an earlier start is reused
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kWatcherWindowClass, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) {
    // Read first, because later calls could overwrite the thread's last-error value.
    const DWORD error = GetLastError();
    g_changed.store(nullptr);
    report("CreateWindowExW failed: " + base::os::hresult_text(static_cast<std::int32_t>(HRESULT_FROM_WIN32(error))));
    return;
  }
  // Recorded before the success report, so a quit issued right after start reaches this thread's
  // queue.
  thread_id_ = GetCurrentThreadId();
  report(std::nullopt);
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on error, and both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  g_changed.store(nullptr);
}

void WindowsDisplayChangeSource::quit() noexcept { (void)PostThreadMessageW(thread_id_, WM_QUIT, 0, 0); }

const WatcherTexts& WindowsDisplayChangeSource::texts() const { return kWindowsTexts; }

std::shared_ptr<DisplayChangeSource> make_platform_display_change_source() {
  return std::make_shared<WindowsDisplayChangeSource>();
}

}  // namespace varn::sensors
