// The sign-in reminder's real Windows toast under Wine, which has no toast platform: showing
// fails with a warning and start-up goes on; the first sign-in tries to clear the history
// once, warns, and the task ends.
#include "login_prompt/login_prompt.hpp"
#include "login_prompt/platform/platform.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace varn::login_prompt {
namespace {

bool matches(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex form(pattern);
  return lines.size() == 1 && std::regex_match(lines[0], form);
}

TEST(WindowsReminderTest, FailuresOfTheToastPlatformAreWarningsOnly) {
  varn::testing::LogCapture log;
  ASSERT_TRUE(log.configured());
  const std::string failure = R"([A-Za-z]+(\([A-Za-z.]+\))? failed: HRESULT 0x[0-9A-F]{8})";

  auto reminder = make_platform_reminder();
  show_login_prompt(*reminder);
  auto lines = log.take();
  EXPECT_TRUE(matches(lines, "korvel_app_lib::login_prompt Login-prompt notification failed: " + failure))
      << ::testing::PrintToString(lines);

  auto provider = std::make_unique<auth::TokenProvider>("device", false);
  base::Waker waker;
  // The history clear of the application id takes the framework's toasts too: no second call.
  int others = 0;
  LoginPromptTask task({reminder,
                        [&] {
                          ++others;
                          return base::Result<base::Unit>(base::Unit{});
                        }},
                       provider->subscribe_auth_state(), waker);
  EXPECT_EQ(task.step().kind, base::Step::Kind::Idle);
  // Every sign-in clears the history again (a sign-out's booking toasts); a failure is a warning.
  for (int round = 0; round < 2; ++round) {
    provider->set_auth_state(true);
    EXPECT_EQ(task.step().kind, base::Step::Kind::Progress);
    lines = log.take();
    EXPECT_TRUE(matches(lines, "korvel_app_lib::login_prompt Failed to clear login-prompt toast: " + failure))
        << ::testing::PrintToString(lines);
    provider->set_auth_state(false);
    EXPECT_EQ(task.step().kind, base::Step::Kind::Progress);
    EXPECT_TRUE(log.take().empty());
  }
  EXPECT_EQ(others, 0);
}

}  // namespace
}  // namespace varn::login_prompt
