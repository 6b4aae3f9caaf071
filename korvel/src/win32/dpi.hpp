#pragma once
// The process's DPI awareness and the sizes that follow from a monitor's DPI. Windows only.
#include <windows.h>

namespace korvel::win32 {

// Per-monitor (v2) awareness for the whole process, with the older calls where Windows lacks
// the newer one. Called before the process's first window: the web view's browser processes
// take the process's awareness, and a window of another awareness makes the controller's
// creation fail. A process whose awareness was set already keeps it.
void make_process_per_monitor_aware();

// The DPI of the monitor that shows the notification area (the primary one without a taskbar).
UINT notification_area_dpi();

// The side of a small icon (the tray's) at `dpi`, in pixels.
int small_icon_size(UINT dpi);

}  // namespace korvel::win32
