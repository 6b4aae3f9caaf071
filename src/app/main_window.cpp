/*
 * Shows, hides and delays the one main window. show_main_window moves the work to the event-loop
 * thread, and show_or_create there looks the window up by its label before building a new one.
 * Closing is turned into hiding by the window-event handler attached to each window this file
 * builds. The delayed variant waits on the given clock and then takes the same path.
 */
#include "app/main_window.hpp"

#include "base/logging/log.hpp"
#include "base/runtime/task_runtime.hpp"
#include "base/runtime/waker.hpp"

namespace varn {

namespace {

void log_build_failure(const std::string& error) {
  base::log::error(kTrayLogTarget, "Failed to create window: {}", error);
}

void show_or_create(const korvel::AppHandle& app) {
  if (auto window = app.get_webview_window(kMainWindowLabel)) {
    (void)window->show();
    (void)window->set_focus();
    return;
  }
  // A web view that fails after the build returned says so with the same line.
  auto built = korvel::WebviewWindowBuilder(app, kMainWindowLabel, "index.html")
                   .title(kMainWindowTitle)
                   .inner_size(800, 600)
                   .background_color(kMainWindowBackground)
                   .visible(true)
                   .on_late_failure(log_build_failure)
                   .build();
  // When the build fails, the error is logged and the call ends without a window; nothing here
  // retries it.
  if (!built) {
    log_build_failure(built.error());
    return;
  }
  (void)built->set_focus();
  // Only a window built by this call gets the close handler here; a window found by the lookup
  // above already has one.
  built->on_window_event([app](korvel::WindowEvent& event) { on_main_window_event(app, event); });
}

}  // namespace

void show_main_window(const korvel::AppHandle& app) {
  app.run_on_main([app] { show_or_create(app); });
}

void hide_main_window(const korvel::AppHandle& app) {
  if (auto window = app.get_webview_window(kMainWindowLabel)) (void)window->hide();
}

void on_main_window_event(const korvel::AppHandle& app, korvel::WindowEvent& event) {
  if (event.kind() != korvel::WindowEventKind::CloseRequested) return;
  // The close is refused before hiding, so the window stays alive and the next show reuses it
  // instead of building a new one.
  event.prevent_close();
  hide_main_window(app);
}

void show_main_window_after(const korvel::AppHandle& app, const base::Clock& clock, base::Duration delay) {
  base::Waker waker;
  const auto deadline = clock.now() + delay;
  while (clock.now() < deadline) waker.wait_until(clock, deadline);
  show_main_window(app);
}

void show_main_window_later(korvel::AppHandle app, base::TaskRuntime& runtime, const base::Clock& clock) {
  runtime.spawn("show_main_window_later", [app = std::move(app), &clock]() mutable {
    show_main_window_after(app, clock);
    // Clearing the handle drops the task's copy once the show has been queued.
    app = korvel::AppHandle{};
  });
}

}  // namespace varn
