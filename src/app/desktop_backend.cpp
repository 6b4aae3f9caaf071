#include "app/lib.hpp"

#include "config/identity.hpp"

#ifdef VARN_HAVE_GTK_BACKEND
#include <korvel/gtk.hpp>
#else
#include <korvel/headless.hpp>
#endif

namespace varn {

#ifdef VARN_HAVE_GTK_BACKEND
// Linux: a GTK window with the web view, the tray, notifications and one instance per user.
std::shared_ptr<korvel::Backend> make_desktop_backend() {
  korvel::GtkBackendOptions options;
  options.app_name = config::kProductName;
  return korvel::make_gtk_backend(std::move(options));
}
#else
// Until a desktop backend is built for this platform the program runs without a display:
// commands, state and the event loop work, windows and the tray are only recorded.
std::shared_ptr<korvel::Backend> make_desktop_backend() { return std::make_shared<korvel::HeadlessBackend>(); }
#endif

}  // namespace varn
