#include "activity/heartbeat.hpp"

#include "activity/fake_ports.hpp"

#include <gtest/gtest.h>

namespace varn::activity {
namespace {

using testing::Session;

TEST(HeartbeatController, StartsOnResumeAndStopsOnPauseOrAnySessionChange) {
  struct Handle : HeartbeatLoopHandle {
    explicit Handle(std::string& log) : log(log) {}
    void stop() override { log += "stop "; }
    std::string& log;
  };
  std::string log;
  Session session(true);
  auto [tx, rx] = base::Channel<bool>::create();
  HeartbeatController controller(
      std::move(rx), session.reader(),
      [&] {
        log += "start ";
        return std::make_unique<Handle>(log);
      },
      base::Waker{});
  ChannelHeartbeatSignal signal(tx);
  auto settle = [&] {
    while (controller.step().kind == base::Step::Kind::Progress) {
    }
  };
  settle();
  EXPECT_EQ(log, "");  // signed in at start: no loop until the first resume
  signal.pause();
  session.publish(true);
  settle();
  EXPECT_EQ(log, "");
  signal.resume();
  signal.resume();
  settle();
  EXPECT_EQ(log, "start ");
  signal.pause();
  signal.resume();
  settle();
  EXPECT_EQ(log, "start stop start ");
  // A session change and a resume ready together: the change is handled first.
  signal.resume();
  session.publish(false);
  settle();
  EXPECT_EQ(log, "start stop start stop start ");
  { auto gone = std::move(tx); }
  { ChannelHeartbeatSignal last(std::move(signal)); }
  EXPECT_EQ(controller.step().kind, base::Step::Kind::Finished);
  EXPECT_EQ(log, "start stop start stop start stop ");
}

}  // namespace
}  // namespace varn::activity
