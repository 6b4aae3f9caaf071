// The reminder as a Windows toast of the application id.
#include "login_prompt/login_prompt.hpp"

#include <korvel/win32_toast.hpp>

namespace varn::login_prompt {

using base::Result;
using base::Unit;

namespace {

// The toast's content; the texts are our own and need no escaping.
constexpr const char* kToastXml =
    "<toast scenario=\"reminder\"><visual><binding template=\"ToastGeneric\">"
    "<text>Pending to log in</text><text>Click this notification to open the application.</text>"
    "</binding></visual><actions><action content=\"Dismiss\" arguments=\"dismiss\"/></actions></toast>";

class ToastReminder : public ReminderPort {
 public:
  Result<Unit> show() override { return korvel::win32::show_toast_xml(kToastXml, kAppId); }
  // Clears every notification of the application id, not only the reminder: the framework's
  // booking toasts are shown under the same id, so `close_others` has nothing left to do.
  Result<Unit> clear(const CloseAppNotifications&) override { return korvel::win32::clear_toast_history(kAppId); }
};

}  // namespace

std::shared_ptr<ReminderPort> make_platform_reminder() { return std::make_shared<ToastReminder>(); }

}  // namespace varn::login_prompt
