// The reminder as a Windows toast of the application id. Clearing the id's history takes the
// framework's booking toasts too: they are shown under the same id.
#include "login_prompt/login_prompt.hpp"
#include "login_prompt/platform/platform.hpp"

#include <korvel/win32_toast.hpp>

namespace varn::login_prompt {

std::shared_ptr<ReminderPort> make_platform_reminder() {
  return make_notifier_reminder(korvel::win32::make_toast_notifier(kAppId), true);
}

}  // namespace varn::login_prompt
