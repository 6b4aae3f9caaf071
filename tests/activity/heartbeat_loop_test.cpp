#include "activity/heartbeat.hpp"

#include "activity/fake_ports.hpp"
#include "activity/task_stepping.hpp"

#include <gtest/gtest.h>

namespace varn::activity {

using base::err;
using base::Result;
using base::Unit;

namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::run_until;
using testing::Session;

struct HeartbeatFixture : ::testing::Test {
  base::ManualClock clock;
  base::SteadyTime t0 = clock.now();
  Session session{true};
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>(clock);
  std::vector<std::string> spawned;
  std::shared_ptr<net::CancelSignal> stop = std::make_shared<net::CancelSignal>();

  std::unique_ptr<HeartbeatLoop> make_loop() {
    HeartbeatDeps deps;
    deps.service = service;
    deps.recovery = [] { return Result<Unit>(Unit{}); };
    deps.spawn = [this](std::string name, std::function<void()>) { spawned.push_back(name); };
    deps.clock = &clock;
    return std::make_unique<HeartbeatLoop>(std::move(deps), session.reader(), stop);
  }
  std::vector<base::Duration> attempt_times() const {
    std::vector<base::Duration> out;
    for (const auto& c : service->calls) out.push_back(c.at - t0);
    return out;
  }
};

TEST_F(HeartbeatFixture, NetworkFailuresRetryWithGrowingBackoffForTenMinutesWithOneCaptureTime) {
  service->fallback = [] {
    return Result<CallAnswer, CallError>(base::Err<CallError>{CallError{CallError::Kind::Network, "down"}});
  };
  auto loop = make_loop();
  run_until(*loop, clock, t0 + 1800s - 1ns);
  std::vector<base::Duration> expected;
  for (auto s : {0, 30, 90, 210, 330, 450, 570, 600}) expected.push_back(900s + std::chrono::seconds(s));
  EXPECT_EQ(attempt_times(), expected);
  for (const auto& c : service->calls) {
    EXPECT_EQ(c.path, "/sensors/v1/heartbeat");
    EXPECT_EQ(c.body, R"({"capturedAt":"2026-01-01T00:15:00Z"})");
  }
}

TEST_F(HeartbeatFixture, OnlyNetworkFailuresRetryAnd401RecoversForTheSameSessionOnly) {
  auto loop = make_loop();
  service->answer(500);
  service->answer(204, std::nullopt);
  service->answer(401);
  service->replies.push_back([this] {
    session.publish(true);  // a new session while the beat ran
    return Result<CallAnswer, CallError>(CallAnswer{401, {}});
  });
  run_until(*loop, clock, t0 + 3600s);
  EXPECT_EQ(attempt_times(), (std::vector<base::Duration>{900s, 1800s, 2700s, 3600s}));
  EXPECT_EQ(spawned, std::vector<std::string>{"heartbeat re-authentication"});

  service->token.reset();  // nobody signed in: nothing is sent
  run_until(*loop, clock, t0 + 4500s);
  EXPECT_EQ(service->calls.size(), 4u);
}

// Whatever the abandoned request reports (the transport's cancelled failure is a Network one),
// nothing follows it: no retry, no recovery, no later beat.
TEST_F(HeartbeatFixture, StoppedDuringTheRequestAbandonsItAndSendsNothingMore) {
  struct Case {
    const char* name;
    std::function<Result<CallAnswer, CallError>()> outcome;
  };
  const Case cases[] = {
      {"cancelled",
       [] {
         return Result<CallAnswer, CallError>(
             base::Err<CallError>{CallError{CallError::Kind::Network, "The request was cancelled"}});
       }},
      {"401 that raced the stop",
       [] {
         return Result<CallAnswer, CallError>(CallAnswer{401, {}});
       }},
      {"success that raced the stop",
       [] {
         return Result<CallAnswer, CallError>(CallAnswer{200, "{}"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop = std::make_shared<net::CancelSignal>();
    service->calls.clear();
    spawned.clear();
    const base::SteadyTime start = clock.now();
    auto loop = make_loop();
    service->replies.push_back([this, &c] {
      stop->cancel();
      return c.outcome();
    });
    run_until(*loop, clock, start + 5000s);
    ASSERT_EQ(service->calls.size(), 1u);
    EXPECT_EQ(service->calls[0].cancel, stop) << "the beat carries the loop's signal";
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(loop->step().kind, base::Step::Kind::Finished);
  }
}

TEST_F(HeartbeatFixture, StoppedWhileTheTokenIsFetchedSendsNothing) {
  auto loop = make_loop();
  service->on_token = [this] { stop->cancel(); };
  run_until(*loop, clock, t0 + 5000s);
  EXPECT_TRUE(service->calls.empty());
  EXPECT_EQ(loop->step().kind, base::Step::Kind::Finished);
}

}  // namespace
}  // namespace varn::activity
