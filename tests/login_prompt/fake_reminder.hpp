#pragma once
// A reminder that counts its shows and clears, either of which can be made to fail.
#include "login_prompt/reminder.hpp"

#include <atomic>
#include <functional>

namespace varn::login_prompt::testing {

class FakeReminder final : public ReminderPort {
 public:
  std::atomic<int> shown{0}, cleared{0};
  bool fail_show = false, fail_clear = false;
  std::function<void()> on_show;
  base::Result<base::Unit> show() override {
    if (on_show) on_show();
    ++shown;
    return fail_show ? base::Result<base::Unit>(base::err("no notification service"))
                     : base::Result<base::Unit>(base::Unit{});
  }
  base::Result<base::Unit> clear(const CloseAppNotifications& close_others) override {
    if (close_others) (void)close_others();
    ++cleared;
    return fail_clear ? base::Result<base::Unit>(base::err("history unavailable"))
                      : base::Result<base::Unit>(base::Unit{});
  }
};

}  // namespace varn::login_prompt::testing
