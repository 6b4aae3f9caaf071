#include "login_prompt/login_prompt.hpp"

#include "logging/log.hpp"

#include <mutex>
#include <utility>

namespace varn::login_prompt {

namespace {
std::mutex port_mutex;
std::shared_ptr<ReminderPort> installed;

std::shared_ptr<ReminderPort> port() {
  std::lock_guard lock(port_mutex);
  if (!installed) installed = make_platform_reminder();
  return installed;
}
}  // namespace

void install_reminder(std::shared_ptr<ReminderPort> p) {
  std::lock_guard lock(port_mutex);
  installed = std::move(p);
}

void show_login_prompt() {
  if (auto r = port()->show(); !r) logging::warn(kLogTarget, "Login-prompt notification failed: {}", r.error());
}

Result<Unit> clear_login_prompt(const CloseAppNotifications& close_others) { return port()->clear(close_others); }

LoginPromptTask::LoginPromptTask(WatchReceiver<auth::AuthState> auth_state, const Waker& waker,
                                 CloseAppNotifications close_others)
    : auth_state_(std::move(auth_state)), close_others_(std::move(close_others)) {
  auth_state_.set_waker(waker);
}

Step LoginPromptTask::step() {
  if (auth_state_.changed()) {
    if (!auth_state_.borrow_and_mark_seen().signed_in) return Step::progress();
    if (auto r = clear_login_prompt(close_others_); !r)
      logging::warn(kLogTarget, "Failed to clear login-prompt toast: {}", r.error());
    return Step::finished();
  }
  if (auth_state_.closed()) return Step::finished();
  return Step::idle();
}

TaskHandle login_prompt_task(WatchReceiver<auth::AuthState> auth_state, CloseAppNotifications close_others,
                             TaskRuntime& runtime, const Clock& clock) {
  Waker waker;
  auto task = std::make_unique<LoginPromptTask>(std::move(auth_state), waker, std::move(close_others));
  return runtime.spawn_task("login-prompt", std::move(task), waker, clock);
}

}  // namespace varn::login_prompt
