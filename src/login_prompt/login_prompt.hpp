#pragma once
// The sign-in reminder: shown once at start when nobody is signed in, taken away at the
// first sign-in together with every other notification of the application; each later sign-in
// takes back what an earlier session left up (its booking notices).
#include "auth/token_provider.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/task.hpp"
#include "base/runtime/task_runtime.hpp"
#include "base/runtime/watch.hpp"
#include "login_prompt/reminder.hpp"

#include <korvel/services.hpp>

#include <functional>
#include <memory>

namespace varn::login_prompt {

inline constexpr const char* kLogTarget = "korvel_app_lib::login_prompt";
inline constexpr const char* kAppId = "com.plovanti.client";
// The sender the desktop names beside the reminder; the program's own copy of the product name.
inline constexpr const char* kSenderName = "plovanti Varn";
inline constexpr const char* kTitle = "Pending to log in";
inline constexpr const char* kBody = "Click this notification to open the application.";
inline constexpr const char* kDismissLabel = "Dismiss";
inline constexpr const char* kDismissArguments = "dismiss";
inline constexpr const char* kShowFailedText = "Login-prompt notification failed: ";
inline constexpr const char* kClearFailedText = "Failed to clear login-prompt toast: ";

// The reminder as the framework's notification: persistent, with its one button.
korvel::Notification reminder_notification();

// The reminder through the framework's notifications of the application. `closes_whole_app`:
// the notifier's close takes every notice of the application (Windows' history), so the
// others need no closing of their own.
std::shared_ptr<ReminderPort> make_notifier_reminder(std::unique_ptr<korvel::Notifier> notifier, bool closes_whole_app);

// What the reminder talks to, built once by setup in app/lib.cpp.
struct LoginPromptDeps {
  std::shared_ptr<ReminderPort> reminder;
  // Unset: only the reminder is taken back.
  CloseAppNotifications close_others;
};

// Logs "Login-prompt notification failed: ..." at warn when it cannot be shown.
void show_login_prompt(ReminderPort& reminder);
base::Result<base::Unit> clear_login_prompt(ReminderPort& reminder, const CloseAppNotifications& close_others = {});

// Clears at every change to signed in (the reminder with the first) and ends when the sender
// goes; a failed clear is logged and the task goes on.
class LoginPromptTask : public base::StepTask {
 public:
  LoginPromptTask(LoginPromptDeps deps, base::WatchReceiver<auth::AuthState> auth_state, const base::Waker& waker);
  base::Step step() override;

 private:
  LoginPromptDeps deps_;
  base::WatchReceiver<auth::AuthState> auth_state_;
};

base::TaskHandle login_prompt_task(LoginPromptDeps deps, base::WatchReceiver<auth::AuthState> auth_state,
                                   base::TaskRuntime& runtime, const base::Clock& clock);

}  // namespace varn::login_prompt
