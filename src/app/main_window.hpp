#pragma once
// The program's one window, "main", showing the web user interface. It is created the first
// time it is wanted and never destroyed: closing it only hides it.
#include <korvel/handle.hpp>
#include <korvel/window.hpp>

#include <chrono>

#include "base/runtime/clock.hpp"
#include "base/runtime/task_runtime.hpp"

namespace varn {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMainWindowTitle = "plovanti Varn";
inline constexpr const char* kTrayLogTarget = "korvel_app_lib::tray";
inline constexpr korvel::Rgba kMainWindowBackground{245, 246, 253, 255};
inline constexpr std::chrono::milliseconds kShowMainWindowDelay{400};

// Shows and focuses the window, creating it first when it does not exist. From any thread:
// the work runs on the event-loop thread, so two callers never create two windows.
void show_main_window(const korvel::AppHandle& app);
void hide_main_window(const korvel::AppHandle& app);
// A close request is refused and the window hidden; other events are ignored.
void on_main_window_event(const korvel::AppHandle& app, korvel::WindowEvent& event);
// Waits `delay` on `clock`, then show_main_window; blocks the calling thread.
void show_main_window_after(const korvel::AppHandle& app, const base::Clock& clock,
                            base::Duration delay = kShowMainWindowDelay);
// The same as a detached task of `runtime`.
void show_main_window_later(korvel::AppHandle app, base::TaskRuntime& runtime, const base::Clock& clock);

}  // namespace varn
