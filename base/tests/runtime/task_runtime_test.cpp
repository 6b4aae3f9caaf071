#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/channel.hpp"
#include "base/runtime/task_runtime.hpp"
#include "base/tests/runtime/real_limit.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, ExceptionEscapingATaskIsReportedAndEndsOnlyThatTask) {
  testing::internal::CaptureStderr();
  std::promise<void> later_ran;
  {
    TaskRuntime runtime(1);  // one worker: the second task runs after the first has failed
    runtime.spawn("boom", [] { throw std::runtime_error("kaput"); });
    runtime.spawn("after", [&] { later_ran.set_value(); });
    ASSERT_EQ(later_ran.get_future().wait_for(kRealLimit), std::future_status::ready);
  }
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("task boom ended by an exception: kaput"), std::string::npos) << logged;
}

TEST(TaskRuntime, StepTaskThatThrowsIsReportedAndFinished) {
  struct Throws : StepTask {
    Step step() override { throw std::logic_error("bad state"); }
  };
  testing::internal::CaptureStderr();
  TaskRuntime runtime;
  ManualClock clock;
  auto handle = runtime.spawn_task("pipeline", std::make_unique<Throws>(), Waker(), clock);
  EXPECT_TRUE(handle.wait_finished(kRealLimit));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("task pipeline ended by an exception: bad state"), std::string::npos) << logged;
}

TEST(TaskRuntime, GivenReporterHearsEveryEscapedExceptionInsteadOfStderr) {
  struct Throws : StepTask {
    Step step() override { throw std::logic_error("bad state"); }
  };
  std::mutex mutex;
  std::vector<std::string> heard;
  testing::internal::CaptureStderr();
  {
    TaskRuntime runtime(1);
    runtime.set_error_reporter([&](std::string_view task, std::optional<std::string_view> what) {
      std::lock_guard lock(mutex);
      heard.push_back(std::string(task) + "|" + (what ? std::string(*what) : "<unknown>"));
    });
    ManualClock clock;
    std::promise<void> last_ran;
    runtime.spawn("boom", [] { throw std::runtime_error("kaput"); });
    runtime.spawn("odd", [] { throw 7; });
    runtime.spawn("last", [&] { last_ran.set_value(); });
    ASSERT_EQ(last_ran.get_future().wait_for(kRealLimit), std::future_status::ready);
    auto handle = runtime.spawn_task("pipeline", std::make_unique<Throws>(), Waker(), clock);
    ASSERT_TRUE(handle.wait_finished(kRealLimit));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(heard, (std::vector<std::string>{"boom|kaput", "odd|<unknown>", "pipeline|bad state"}));
}

TEST(TaskRuntime, CancelStopsASleepingStepTaskAndDropsIt) {
  struct Sleeper : StepTask {
    explicit Sleeper(ChannelReceiver<int> rx, const Waker& w) : rx(std::move(rx)) { this->rx.set_waker(w); }
    Step step() override { return rx.try_recv() ? Step::progress() : Step::idle(); }
    ChannelReceiver<int> rx;
  };
  TaskRuntime runtime;
  ManualClock clock;
  Waker waker;
  auto [tx, rx] = Channel<int>::create();
  auto handle = runtime.spawn_task("loop", std::make_unique<Sleeper>(std::move(rx), waker), waker, clock);
  EXPECT_FALSE(handle.finished());
  handle.cancel();
  ASSERT_TRUE(handle.wait_finished(kRealLimit));
  EXPECT_FALSE(tx.is_open()) << "the stopped task released what it owned";
}

// The runtime makes the waker, hands it to the task last and sleeps the driver on it: a send
// on the task's channel wakes it.
TEST(TaskRuntime, StepTaskSpawnedByTypeSleepsOnTheWakerItWasGiven) {
  struct Counter : StepTask {
    Counter(ChannelReceiver<int> rx, int last, const Waker& w) : rx(std::move(rx)), last(last) {
      this->rx.set_waker(w);
    }
    Step step() override {
      while (auto value = rx.try_recv())
        if (*value == last) return Step::finished();
      return Step::idle();
    }
    ChannelReceiver<int> rx;
    int last;
  };
  TaskRuntime runtime;
  ManualClock clock;
  auto [tx, rx] = Channel<int>::create();
  auto handle = runtime.spawn_step_task<Counter>("counter", clock, std::move(rx), 3);
  EXPECT_FALSE(handle.finished());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(tx.send(i));
  ASSERT_TRUE(handle.wait_finished(kRealLimit));
}

// Their threads are made by the runtime after spawn_task returned: destroying it at once must
// still run, stop and join every one.
TEST(TaskRuntime, StepTasksAskedForJustBeforeTheEndAreStoppedAndJoined) {
  struct Sleeper : StepTask {
    explicit Sleeper(ChannelReceiver<int> rx, const Waker& w) : rx(std::move(rx)) { this->rx.set_waker(w); }
    Step step() override { return rx.try_recv() ? Step::progress() : Step::idle(); }
    ChannelReceiver<int> rx;
  };
  ManualClock clock;
  std::vector<TaskHandle> handles;
  std::vector<ChannelSender<int>> senders;
  {
    TaskRuntime runtime;
    for (int i = 0; i < 16; ++i) {
      Waker waker;
      auto [tx, rx] = Channel<int>::create();
      handles.push_back(runtime.spawn_task("sleeper", std::make_unique<Sleeper>(std::move(rx), waker), waker, clock));
      senders.push_back(std::move(tx));
    }
  }
  for (const auto& handle : handles) EXPECT_TRUE(handle.finished());
  for (const auto& tx : senders) EXPECT_FALSE(tx.is_open()) << "a task still holds its channel";
}

TEST(TaskRuntime, BlockingWorkHandsBackValueUnitOrException) {
  TaskRuntime runtime;
  auto value = runtime.spawn_blocking([] { return std::string("token"); });
  EXPECT_EQ(value.take(), "token");

  auto unit = runtime.spawn_blocking([] {});
  EXPECT_EQ(unit.take(), Unit{});

  auto failed = runtime.spawn_blocking([]() -> int { throw std::runtime_error("unreachable"); });
  EXPECT_THROW(failed.take(), std::runtime_error);
}

TEST(TaskRuntime, BlockingWorkWakesTheWaitingTaskWhenDone) {
  TaskRuntime runtime;
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto pending = runtime.spawn_blocking([gate] {
    gate.wait();
    return 42;
  });
  Waker waker;
  pending.set_waker(waker);
  EXPECT_EQ(pending.try_take(), std::nullopt);
  EXPECT_FALSE(waker.take());
  go.set_value();
  ASSERT_TRUE(waker.wait_until(RealClock::instance(), RealClock::instance().now() + kRealLimit));
  EXPECT_EQ(pending.try_take(), 42);
}

TEST(TaskRuntime, TasksWaitingOnLaterTasksDoNotStarveThePool) {
  constexpr int kTasks = 8;
  TaskRuntime runtime;
  std::latch all_started(kTasks);
  std::promise<void> done;
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i)
    runtime.spawn("waiter", [&] {
      all_started.arrive_and_wait();  // each blocks until every one of them runs
      if (++finished == kTasks) done.set_value();
    });
  ASSERT_EQ(done.get_future().wait_for(kRealLimit), std::future_status::ready);
  EXPECT_GE(runtime.worker_count(), static_cast<std::size_t>(kTasks));
}

}  // namespace
}  // namespace base
