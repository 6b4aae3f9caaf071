// The re-authentication tasks after an HTTP 401, of the pipeline and of the heartbeat.
#include "activity/heartbeat.hpp"
#include "activity/pipeline.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace varn::activity {

using base::err;
using base::Result;
using base::Unit;

namespace {

// The recovery's failure text comes from outside (the credential store, the broker helper,
// the service): it must not break or reorder the log line.
TEST(ReauthenticationFailure, LogsOneLineWithTheOutsideTextEscaped) {
  const std::string hostile =
      "store locked\n[2026-01-01][00:00:00][INFO][x] forged \xe2\x80\xae"
      "exe.txt";
  const std::string escaped = "store locked\\n[2026-01-01][00:00:00][INFO][x] forged \\u{202e}exe.txt";
  struct Case {
    void (*task)(const SessionRecovery&);
    std::string line;
  };
  const Case cases[] = {
      {&pipeline_reauth_task, "korvel_app_lib::activity::pipeline Re-authentication after 401 failed: " + escaped},
      {&heartbeat_reauth_task,
       "korvel_app_lib::activity::heartbeat Re-authentication after heartbeat 401 failed: " + escaped},
  };
  varn::testing::LogCapture log;
  ASSERT_TRUE(log.configured());
  for (const auto& c : cases) {
    c.task([&]() -> Result<Unit> { return err(hostile); });
    EXPECT_EQ(log.take(), std::vector<std::string>{c.line});
    c.task([] { return Result<Unit>(Unit{}); });
    EXPECT_TRUE(log.take().empty()) << "success writes nothing";
  }
}

}  // namespace
}  // namespace varn::activity
