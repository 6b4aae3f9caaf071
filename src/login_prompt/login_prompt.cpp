#include "login_prompt/login_prompt.hpp"

#include "base/logging/log.hpp"

#include <utility>

namespace varn::login_prompt {

void show_login_prompt(ReminderPort& reminder) {
  if (auto r = reminder.show(); !r) base::log::warn(kLogTarget, "{}{}", kShowFailedText, r.error());
}

base::Result<base::Unit> clear_login_prompt(ReminderPort& reminder, const CloseAppNotifications& close_others) {
  return reminder.clear(close_others);
}

LoginPromptTask::LoginPromptTask(LoginPromptDeps deps, base::WatchReceiver<auth::AuthState> auth_state,
                                 const base::Waker& waker)
    : deps_(std::move(deps)), auth_state_(std::move(auth_state)) {
  auth_state_.set_waker(waker);
}

base::Step LoginPromptTask::step() {
  if (auth_state_.changed()) {
    if (!auth_state_.borrow_and_mark_seen().signed_in) return base::Step::progress();
    if (auto r = clear_login_prompt(*deps_.reminder, deps_.close_others); !r)
      base::log::warn(kLogTarget, "{}{}", kClearFailedText, r.error());
    return base::Step::progress();
  }
  if (auth_state_.closed()) return base::Step::finished();
  return base::Step::idle();
}

base::TaskHandle login_prompt_task(LoginPromptDeps deps, base::WatchReceiver<auth::AuthState> auth_state,
                                   base::TaskRuntime& runtime, const base::Clock& clock) {
  return runtime.spawn_step_task<LoginPromptTask>("login-prompt", clock, std::move(deps), std::move(auth_state));
}

}  // namespace varn::login_prompt
