#include "login_prompt/login_prompt.hpp"

#include "logging/log.hpp"

#include <utility>

namespace varn::login_prompt {

void show_login_prompt(ReminderPort& reminder) {
  if (auto r = reminder.show(); !r) logging::warn(kLogTarget, "{}{}", kShowFailedText, r.error());
}

Result<Unit> clear_login_prompt(ReminderPort& reminder, const CloseAppNotifications& close_others) {
  return reminder.clear(close_others);
}

LoginPromptTask::LoginPromptTask(LoginPromptDeps deps, WatchReceiver<auth::AuthState> auth_state, const Waker& waker)
    : deps_(std::move(deps)), auth_state_(std::move(auth_state)) {
  auth_state_.set_waker(waker);
}

Step LoginPromptTask::step() {
  if (auth_state_.changed()) {
    if (!auth_state_.borrow_and_mark_seen().signed_in) return Step::progress();
    if (auto r = clear_login_prompt(*deps_.reminder, deps_.close_others); !r)
      logging::warn(kLogTarget, "{}{}", kClearFailedText, r.error());
    return Step::progress();
  }
  if (auth_state_.closed()) return Step::finished();
  return Step::idle();
}

TaskHandle login_prompt_task(LoginPromptDeps deps, WatchReceiver<auth::AuthState> auth_state, TaskRuntime& runtime,
                             const Clock& clock) {
  Waker waker;
  auto task = std::make_unique<LoginPromptTask>(std::move(deps), std::move(auth_state), waker);
  return runtime.spawn_task("login-prompt", std::move(task), waker, clock);
}

}  // namespace varn::login_prompt
