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

Result<Unit> clear_login_prompt() { return port()->clear(); }

LoginPromptTask::LoginPromptTask(WatchReceiver<auth::AuthState> auth_state, const Waker& waker)
    : auth_state_(std::move(auth_state)) {
  auth_state_.set_waker(waker);
}

Step LoginPromptTask::step() {
  if (auth_state_.changed()) {
    if (!auth_state_.borrow_and_mark_seen().signed_in) return Step::progress();
    if (auto r = clear_login_prompt(); !r)
      logging::warn(kLogTarget, "Failed to clear login-prompt toast: {}", r.error());
    return Step::finished();
  }
  if (auth_state_.closed()) return Step::finished();
  return Step::idle();
}

TaskHandle login_prompt_task(WatchReceiver<auth::AuthState> auth_state, TaskRuntime& runtime, const Clock& clock) {
  Waker waker;
  auto task = std::make_unique<LoginPromptTask>(std::move(auth_state), waker);
  return runtime.spawn_task("login-prompt", std::move(task), waker, clock);
}

}  // namespace varn::login_prompt
