#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/channel.hpp"
#include "base/runtime/interval.hpp"
#include "base/runtime/task.hpp"
#include "base/runtime/watch.hpp"
#include "base/tests/runtime/real_limit.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;

// The shape of the program's long-lived tasks: a watched state first, then a channel,
// then a debounce deadline, then a periodic tick; one source per step.
class SelectTask : public StepTask {
 public:
  SelectTask(const Clock& clock, const Waker& waker, WatchReceiver<int> state, ChannelReceiver<std::string> inbox,
             ChannelSender<std::string> out)
      : clock_(clock), state_(std::move(state)), inbox_(std::move(inbox)), out_(std::move(out)), tick_(clock, 60s) {
    state_.set_waker(waker);
    inbox_.set_waker(waker);
    (void)tick_.poll_tick();  // the first tick is due at once and not reported
  }

  Step step() override {
    if (state_.closed()) return Step::finished();
    if (state_.changed()) {
      report("state " + std::to_string(state_.borrow_and_mark_seen()));
      return Step::progress();
    }
    if (auto message = inbox_.try_recv()) {
      deadline_ = clock_.now() + 10s;
      report("message " + *message);
      return Step::progress();
    }
    if (inbox_.closed()) return Step::finished();
    if (before_idle) before_idle();
    if (deadline_ && clock_.now() >= *deadline_) {
      deadline_.reset();
      report("deadline");
      return Step::progress();
    }
    if (tick_.poll_tick()) {
      report("tick");
      return Step::progress();
    }
    return Step::idle(earliest(deadline_, tick_.next_deadline()));
  }

  std::function<void()> before_idle;  // lets a test act between the checks and the sleep

 private:
  void report(std::string what) { (void)out_.send(std::move(what)); }

  const Clock& clock_;
  WatchReceiver<int> state_;
  ChannelReceiver<std::string> inbox_;
  ChannelSender<std::string> out_;
  Interval tick_;
  std::optional<SteadyTime> deadline_;
};

struct Fixture {
  ManualClock clock;
  Waker waker;
  std::optional<WatchSender<int>> state{std::in_place, 0};
  std::pair<ChannelSender<std::string>, ChannelReceiver<std::string>> inbox = Channel<std::string>::create();
  std::pair<ChannelSender<std::string>, ChannelReceiver<std::string>> out = Channel<std::string>::create();
  std::optional<ChannelSender<std::string>> sender{inbox.first};
  SelectTask task{clock, waker, state->subscribe(), std::move(inbox.second), out.first};

  std::vector<std::string> drain() {
    std::vector<std::string> got;
    while (auto s = out.second.try_recv()) got.push_back(*s);
    return got;
  }
  // Waits in real time for the next report of a task that runs on another thread.
  std::optional<std::string> next_report() {
    Waker w;
    out.second.set_waker(w);
    const auto limit = RealClock::instance().now() + kRealLimit;
    while (true) {
      if (auto s = out.second.try_recv()) return s;
      if (!w.wait_until(RealClock::instance(), limit)) return std::nullopt;
    }
  }
};

using Reports = std::vector<std::string>;

TEST(StepTask, HandlesReadySourcesOneAtATimeInPriorityOrder) {
  Fixture f;
  const SteadyTime start = f.clock.now();
  auto run_until_idle = [&] {
    Step s;
    while ((s = f.task.step()).kind == Step::Kind::Progress) {
    }
    return s;
  };

  Step idle = run_until_idle();
  EXPECT_EQ(idle.kind, Step::Kind::Idle);
  EXPECT_EQ(idle.deadline, start + 60s);
  EXPECT_EQ(f.drain(), Reports{});

  // Everything falls due together: state, then messages, then the tick; the later message
  // moved the deadline past the tick.
  f.clock.advance(60s);
  ASSERT_TRUE(f.sender->send("a"));
  ASSERT_TRUE(f.sender->send("b"));
  f.state->send(0);
  idle = run_until_idle();
  EXPECT_EQ(f.drain(), (Reports{"state 0", "message a", "message b", "tick"}));
  EXPECT_EQ(idle.deadline, start + 70s);

  f.clock.advance(10s);
  idle = run_until_idle();
  EXPECT_EQ(f.drain(), Reports{"deadline"});
  EXPECT_EQ(idle.deadline, start + 120s);

  // A deadline and a tick due at the same moment: the deadline goes first.
  f.clock.advance(40s);
  ASSERT_TRUE(f.sender->send("c"));
  (void)run_until_idle();
  f.clock.advance(10s);
  (void)run_until_idle();
  EXPECT_EQ(f.drain(), (Reports{"message c", "deadline", "tick"}));

  f.state.reset();
  EXPECT_EQ(f.task.step().kind, Step::Kind::Finished);
}

TEST(Drive, SleepsInVirtualTimeAndWakesForEverySource) {
  Fixture f;
  std::stop_source stop;
  auto driver = std::async(std::launch::async, [&] { return drive(f.task, f.waker, f.clock, stop.get_token()); });

  ASSERT_TRUE(f.clock.wait_for_sleepers(1, kRealLimit));
  f.clock.advance(60s);
  EXPECT_EQ(f.next_report(), "tick");

  ASSERT_TRUE(f.sender->send("x"));
  EXPECT_EQ(f.next_report(), "message x");
  f.state->send(5);
  EXPECT_EQ(f.next_report(), "state 5");

  ASSERT_TRUE(f.clock.wait_for_sleepers(1, kRealLimit));
  f.clock.advance(10s);
  EXPECT_EQ(f.next_report(), "deadline");

  f.sender.reset();
  { auto drop = std::move(f.inbox.first); }
  ASSERT_EQ(driver.wait_for(kRealLimit), std::future_status::ready);
  EXPECT_TRUE(driver.get()) << "the task finished by itself when its inbox closed";
}

TEST(Drive, MessageSentBetweenTheChecksAndTheSleepIsNotLost) {
  Fixture f;
  bool injected = false;
  f.task.before_idle = [&] {
    // Another thread sends after the inbox was found empty but before the driver sleeps.
    if (!std::exchange(injected, true)) std::thread([s = *f.sender] { (void)s.send("late"); }).join();
  };
  std::stop_source stop;
  auto driver = std::async(std::launch::async, [&] { return drive(f.task, f.waker, f.clock, stop.get_token()); });
  EXPECT_EQ(f.next_report(), "message late");
  stop.request_stop();
  ASSERT_EQ(driver.wait_for(kRealLimit), std::future_status::ready);
  EXPECT_FALSE(driver.get());
}

TEST(Drive, StopRequestEndsASleepWithoutDeadline) {
  struct Forever : StepTask {
    Step step() override { return Step::idle(); }
  } task;
  ManualClock clock;
  Waker waker;
  std::stop_source stop;
  auto driver = std::async(std::launch::async, [&] { return drive(task, waker, clock, stop.get_token()); });
  EXPECT_EQ(driver.wait_for(0s), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(driver.wait_for(kRealLimit), std::future_status::ready);
  EXPECT_FALSE(driver.get());
}

}  // namespace
}  // namespace base
