#include "app/lib.hpp"

#include "config/identity.hpp"
#include "tray/tray.hpp"

#include "base/logging/log.hpp"

#if defined(VARN_HAVE_GTK_BACKEND)
#include <korvel/gtk.hpp>
#elif defined(VARN_HAVE_WIN32_BACKEND)
#include <korvel/win32.hpp>
#else
#include <korvel/headless.hpp>
#endif

namespace varn {

#if defined(VARN_HAVE_GTK_BACKEND)
// Linux: a GTK window with the web view, the tray, notifications and one instance per user.
std::shared_ptr<korvel::Backend> make_desktop_backend() {
  korvel::GtkBackendOptions options;
  options.app_name = config::kProductName;
  options.on_session_bus_closed = [] {
    base::log::error(kShellLogTarget, "{}", kSessionBusClosedMessage);
    return kSessionBusClosedExitCode;
  };
  return korvel::make_gtk_backend(std::move(options));
}
#elif defined(VARN_HAVE_WIN32_BACKEND)
// Windows: the window with its WebView2 web view, the notification-area icon, toasts and one
// instance per session. An installer may close it through Restart Manager; it comes back after.
std::shared_ptr<korvel::Backend> make_desktop_backend() {
  korvel::Win32BackendOptions options;
  options.app_user_model_id = config::kIdentifier;
  options.restart_after_update = true;
  options.tray_log_target = tray::kLogTarget;
  return korvel::make_win32_backend(std::move(options));
}
#else
// Without a desktop backend the program runs without a display: commands, state and the
// event loop work, windows and the tray are only recorded.
std::shared_ptr<korvel::Backend> make_desktop_backend() { return std::make_shared<korvel::HeadlessBackend>(); }
#endif

}  // namespace varn
