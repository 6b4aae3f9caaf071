#pragma once
// The adapters of this build's platform, chosen by the start-up code.
#include "login_prompt/reminder.hpp"

#include <memory>

namespace varn::login_prompt {

// This platform's notification service; the start-up code makes it.
std::shared_ptr<ReminderPort> make_platform_reminder();

}  // namespace varn::login_prompt
