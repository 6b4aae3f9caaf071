// The reminder as a freedesktop notification of the framework's, sent from a thread of its own:
// a notification server that never answers holds up neither start-up nor the event loop. The
// server closes by id only, so the booking notices are closed by the application's side.
#include "login_prompt/login_prompt.hpp"
#include "login_prompt/platform/platform.hpp"

#include "config/identity.hpp"

#include <korvel/gtk.hpp>

namespace varn::login_prompt {

std::shared_ptr<ReminderPort> make_platform_reminder() {
  return make_notifier_reminder(
      korvel::make_gtk_notifier(kSenderName, {kAppId, kSenderName, config::notification_icon_png()}), false);
}

}  // namespace varn::login_prompt
