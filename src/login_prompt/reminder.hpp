#pragma once
// The desktop notification the sign-in reminder is shown as.
#include "base/runtime/result.hpp"

#include <functional>

namespace varn::login_prompt {

// Takes back the notifications the application showed through the framework (booking notices).
using CloseAppNotifications = std::function<base::Result<base::Unit>()>;

// The desktop's notification service, as the reminder needs it.
class ReminderPort {
 public:
  virtual ~ReminderPort() = default;
  virtual base::Result<base::Unit> show() = 0;
  // Takes back what show() put up and every other notification of the application still shown:
  // on Windows the history clear of the application id takes them all; elsewhere the reminder
  // is closed and then `close_others`, when given.
  virtual base::Result<base::Unit> clear(const CloseAppNotifications& close_others) = 0;
};

}  // namespace varn::login_prompt
