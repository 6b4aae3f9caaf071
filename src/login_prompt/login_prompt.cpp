#include "login_prompt/login_prompt.hpp"

#include "base/logging/log.hpp"

#include <utility>

namespace varn::login_prompt {

korvel::Notification reminder_notification() {
  return korvel::Notification{kTitle, kBody, true, {{kDismissArguments, kDismissLabel}}};
}

namespace {

class NotifierReminder : public ReminderPort {
 public:
  NotifierReminder(std::unique_ptr<korvel::Notifier> notifier, bool closes_whole_app)
      : notifier_(std::move(notifier)), closes_whole_app_(closes_whole_app) {}

  // Answers at once; a failure is logged when the desktop's answer comes.
  base::Result<base::Unit> show() override {
    notifier_->show(reminder_notification(), [](korvel::Result<korvel::Unit> r) {
      if (!r) base::log::warn(kLogTarget, "{}{}", kShowFailedText, r.error());
    });
    return base::Unit{};
  }

  // Each sender closes what it showed: first the reminder, then the others; a failure of one
  // does not keep the other up. Waits for the desktop, so it is called off the event loop.
  base::Result<base::Unit> clear(const CloseAppNotifications& close_others) override {
    auto reminder = notifier_->close_all();
    if (closes_whole_app_) return reminder;
    auto others = close_others ? close_others() : base::Result<base::Unit>(base::Unit{});
    return reminder ? others : reminder;
  }

 private:
  std::unique_ptr<korvel::Notifier> notifier_;
  bool closes_whole_app_;
};

}  // namespace

std::shared_ptr<ReminderPort> make_notifier_reminder(std::unique_ptr<korvel::Notifier> notifier,
                                                     bool closes_whole_app) {
  return std::make_shared<NotifierReminder>(std::move(notifier), closes_whole_app);
}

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
