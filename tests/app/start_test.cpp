#include "app_fixture.hpp"

#include <gtest/gtest.h>

#include "activity/activity_log.hpp"
#include "activity/detected_office.hpp"
#include "activity/presence_log.hpp"
#include "auth/pkce_state.hpp"
#include "base/logging/service.hpp"
#include "base/runtime/fatal.hpp"
#include "sensors/cache.hpp"
#include "support/log_capture.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace varn {
namespace {

TEST(StartTest, ServicesStateHandlerAndSetupAreRegisteredInOrder) {
  auto builder = make_builder(StartDeps{
      std::make_shared<korvel::HeadlessBackend>(), {}, {}, {.platform{.runtime = &base::TaskRuntime::global()}}});
  EXPECT_EQ(builder.plugin_names(),
            (std::vector<std::string>{"log", "opener", "single-instance", "deep-link", "notification"}));
  EXPECT_EQ(builder.state_types(), (std::vector<std::type_index>{
                                       typeid(sensors::MonitorCache), typeid(sensors::NetworkCache),
                                       typeid(auth::PkceState), typeid(activity::ActivityLog),
                                       typeid(activity::DetectedOfficeState), typeid(activity::PresenceDetectionLog)}));
  EXPECT_TRUE(builder.has_invoke_handler());
  EXPECT_TRUE(builder.has_setup());
}

TEST(StartTest, SharedStateStartsWithItsInitialValues) {
  testing::ProgramOnHeadless p;
  EXPECT_EQ(p.handle.state<sensors::MonitorCache>()->read().error(), "Not initialized");
  EXPECT_EQ(p.handle.state<sensors::NetworkCache>()->read().error(), "Not initialized");
  EXPECT_FALSE(p.handle.state<auth::PkceState>()->has_pending());
  EXPECT_EQ(p.handle.state<activity::ActivityLog>()->next_id(), 0u);
  EXPECT_EQ(p.handle.state<activity::PresenceDetectionLog>()->next_id(), 0u);
  EXPECT_FALSE(p.handle.state<activity::DetectedOfficeState>()->get());
  // The deep-link service took its schemes from the context.
  auto* deep_link = dynamic_cast<korvel::DeepLinkPlugin*>(p.handle.plugin("deep-link"));
  ASSERT_NE(deep_link, nullptr);
  EXPECT_EQ(deep_link->schemes(), std::vector<std::string>{"plovanti-desktop"});
}

TEST(StartTest, ALogSetupFailureFailsTheBuild) {
  auto builder = make_builder(
      StartDeps{std::make_shared<korvel::HeadlessBackend>(),
                [] { return base::Result<base::Unit>(base::err("cannot create the log folder: denied")); },
                {},
                {.platform{.runtime = &base::TaskRuntime::global()}}});
  auto app = builder.build(config::build_app_context(korvel::AssetTable{}));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "service log: cannot create the log folder: denied");
}

TEST(StartTest, AnExceptionEscapingATaskIsAnErrorRecordOfTheRuntime) {
  varn::testing::LogCapture log(varn::testing::LogCapture::Levels::Default);
  {
    base::TaskRuntime runtime(1);  // one worker: the tasks run in order
    log_task_errors(runtime);
    std::promise<void> last_ran;
    runtime.spawn("boom", [] { throw std::runtime_error("kaput"); });
    runtime.spawn("odd", [] { throw 7; });
    runtime.spawn("last", [&] { last_ran.set_value(); });
    EXPECT_EQ(last_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  std::vector<std::string> records;
  for (const auto& record : log.take_records())
    if (record.level == base::log::Level::Error) records.push_back(record.target + " " + record.message);
  EXPECT_EQ(records, (std::vector<std::string>{"korvel_app_lib::runtime task boom ended by an exception: kaput",
                                               "korvel_app_lib::runtime task odd ended by an unknown exception"}));
}

TEST(RunEventTest, EveryExitRequestIsRefusedExceptTheRestart) {
  testing::ProgramOnHeadless p;
  for (std::optional<int> code : {std::optional<int>(0), std::optional<int>(1), std::optional<int>()}) {
    EXPECT_FALSE(p.backend->request_exit(code));
  }
  p.handle.request_exit(0);
  EXPECT_FALSE(p.backend->quit_code());
  p.handle.request_restart();
  EXPECT_EQ(p.backend->quit_code(), korvel::kRestartExitCode);
}

TEST(RunEventTest, OtherEventsAreIgnored) {
  testing::ProgramOnHeadless p;
  korvel::RunEvent ready;
  on_run_event(p.handle, ready);
  korvel::RunEvent window;
  window.kind = korvel::RunEvent::Kind::WindowEvent;
  window.window_event = korvel::WindowEventKind::CloseRequested;
  on_run_event(p.handle, window);
  EXPECT_TRUE(p.backend->calls().size() >= 1);  // only the single-instance claim
  EXPECT_FALSE(p.backend->quit_code());
}

TEST(SecondInstanceTest, ALinkIsAnnouncedAndTheWindowShown) {
  testing::ProgramOnHeadless p;
  std::vector<korvel::Json> links;
  p.handle.listen("deep-link://new-url", [&](const korvel::Json& payload) { links.push_back(payload); });
  p.backend->second_launch({"/opt/plovanti-varn", "plovanti-desktop://auth/callback?code=c"}, "/");
  p.backend->pump();
  EXPECT_EQ(links, std::vector<korvel::Json>{korvel::Json::array({"plovanti-desktop://auth/callback?code=c"})});
  ASSERT_TRUE(p.backend->window("main"));
  p.backend->second_launch({"/opt/plovanti-varn", "--flag"}, "/");
  p.backend->pump();
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(p.backend->window_count(), 1u);
}

TEST(FatalTest, FatalErrorsGoToStandardErrorWithCode101) {
  EXPECT_EXIT(base::fatal(std::string(kBuildFailedMessage) + ": boom"), ::testing::ExitedWithCode(101),
              "error while building korvel application: boom");
}

}  // namespace
}  // namespace varn
