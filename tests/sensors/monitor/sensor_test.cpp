#include "sensors/monitor/sensor.hpp"

#include "base/runtime/clock.hpp"
#include "sensors/fake_sensor_host.hpp"
#include "sensors/monitor/fake_change_source.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>

namespace varn::sensors {

using base::err;
using base::Result;

namespace {

using namespace std::chrono_literals;
using testing::FakeDisplayChangeSource;
using testing::FakeSensorHost;

constexpr auto kRealLimit = 10s;

MonitorInfo monitor(std::string serial, std::string product = "1234") {
  MonitorInfo info;
  info.device_id = "\\\\?\\DISPLAY#DEL1234#" + serial + "#{g}";
  info.product_code = std::move(product);
  info.serial_number = std::move(serial);
  info.manufacturer_id = "DEL";
  return info;
}

// Hands out scripted readings (the last one repeats) and records the virtual time of each call.
class ScriptedEnumerator {
 public:
  explicit ScriptedEnumerator(const base::Clock& clock) : clock_(clock) {}
  void script(std::deque<Result<std::vector<MonitorInfo>>> readings) {
    std::lock_guard lock(mutex_);
    readings_ = std::move(readings);
  }
  MonitorEnumerator function() {
    return [this]() -> Result<std::vector<MonitorInfo>> {
      std::lock_guard lock(mutex_);
      times_.push_back(clock_.now());
      cv_.notify_all();
      if (readings_.empty()) return std::vector<MonitorInfo>{};
      auto r = readings_.front();
      if (readings_.size() > 1) readings_.pop_front();
      return r;
    };
  }
  // Waits (in real time, bounded) until `count` readings were taken.
  bool wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kRealLimit, [&] { return times_.size() >= count; });
  }
  std::vector<base::SteadyTime> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  const base::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Result<std::vector<MonitorInfo>>> readings_;
  std::vector<base::SteadyTime> times_;
};

std::vector<std::string> event_names(const FakeSensorHost& host) {
  std::vector<std::string> names;
  for (const auto& e : host.emitted()) names.push_back(e.event);
  return names;
}

TEST(MonitorRefresh, ComparesStoresAndEmitsOnlyChanges) {
  MonitorInfo unknown = monitor("");  // no serial: unrecognised
  const struct {
    const char* label;
    Result<std::vector<MonitorInfo>> reading;
    std::vector<std::string> events;
    std::optional<std::size_t> sent_items;  // none: no sensor event
    const char* log;
  } steps[] = {
      {"first reading differs from Not initialized",
       std::vector<MonitorInfo>{monitor("A")},
       {"monitors-updated"},
       1,
       "[monitor] refresh (callback): 1 display(s) detected"},
      {"equal reading",
       std::vector<MonitorInfo>{monitor("A")},
       {},
       std::nullopt,
       "[monitor] refresh (callback): 1 display(s) detected (unchanged, no emit)"},
      {"all unrecognised: page gets them, the event none",
       std::vector<MonitorInfo>{unknown, unknown},
       {"monitors-updated"},
       0,
       "[monitor] refresh (callback): 2 display(s) detected"},
      {"last monitor unplugged",
       std::vector<MonitorInfo>{},
       {"monitors-updated"},
       0,
       "[monitor] refresh (callback): 0 display(s) detected"},
      {"error",
       err("display query failed"),
       {"monitors-error"},
       std::nullopt,
       "[monitor] refresh (callback) failed: display query failed"},
      {"same error",
       err("display query failed"),
       {},
       std::nullopt,
       "[monitor] refresh (callback) failed: display query failed (unchanged, no emit)"},
      {"back to a list",
       std::vector<MonitorInfo>{monitor("B"), unknown},
       {"monitors-updated"},
       1,
       "[monitor] refresh (callback): 2 display(s) detected"},
  };
  FakeSensorHost host;
  varn::testing::LogCapture log;
  ASSERT_TRUE(log.configured());
  for (const auto& s : steps) {
    SCOPED_TRACE(s.label);
    host.clear();
    refresh_and_emit(
        host, [&] { return s.reading; }, "callback");
    EXPECT_EQ(log.take(), (std::vector<std::string>{std::string("korvel_app_lib::sensors::monitor::sensor ") + s.log}));
    EXPECT_EQ(event_names(host), s.events);
    const auto sent = host.sent();
    ASSERT_EQ(sent.size(), s.sent_items ? 1u : 0u);
    if (s.sent_items) {
      EXPECT_EQ(std::get<MonitorListEvent>(sent[0]).items.size(), *s.sent_items);
    }

    auto cached = get_monitor_info(host.monitor_cache());
    ASSERT_EQ(cached.ok(), s.reading.ok());
    if (cached.ok()) {
      ASSERT_EQ(cached->size(), s.reading->size());
      for (const auto& info : *cached) EXPECT_EQ(info.unrecognized, info.serial_number.empty());
    }
  }
}

TEST(MonitorRefresh, PayloadsAreTheJsonForms) {
  FakeSensorHost host;
  refresh_and_emit(
      host, [] { return Result<std::vector<MonitorInfo>>(std::vector<MonitorInfo>{}); }, "startup");
  refresh_and_emit(
      host, [] { return Result<std::vector<MonitorInfo>>(err("bad \"x\"")); }, "callback");
  const auto emitted = host.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].payload, "[]");
  EXPECT_EQ(emitted[1].payload, R"("bad \"x\"")");
}

TEST(MonitorRefresh, ClosedChannelStillUpdatesCacheAndPage) {
  FakeSensorHost host;
  host.close_channel();
  refresh_and_emit(
      host, [] { return Result<std::vector<MonitorInfo>>(std::vector<MonitorInfo>{monitor("A")}); }, "startup");
  EXPECT_EQ(event_names(host), (std::vector<std::string>{"monitors-updated"}));
  EXPECT_TRUE(host.sent().empty());
  EXPECT_EQ(get_monitor_info(host.monitor_cache())->size(), 1u);
}

TEST(MonitorRefresh, CommandAnswersNotInitializedBeforeFirstReading) {
  MonitorCache cache;
  auto answer = get_monitor_info(cache);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Not initialized");
}

struct SensorFixture {
  base::ManualClock clock;
  ScriptedEnumerator enumerator{clock};
  std::shared_ptr<FakeDisplayChangeSource> source = std::make_shared<FakeDisplayChangeSource>();
  std::shared_ptr<FakeSensorHost> host = std::make_shared<FakeSensorHost>();
  std::shared_ptr<DisplayChangeState> state = std::make_shared<DisplayChangeState>();
  MonitorSensor sensor{MonitorSensorDeps{enumerator.function(), source, &clock, {}, state}};

  // Waits (real time, bounded) until the debounce thread has taken the announced change.
  bool wait_change_taken() {
    const auto limit = std::chrono::steady_clock::now() + kRealLimit;
    while (std::chrono::steady_clock::now() < limit) {
      {
        std::lock_guard lock(state->mutex);
        if (!state->flags.pending) return true;
      }
      std::this_thread::yield();
    }
    return false;
  }
};

TEST(MonitorSensor, DebouncesDisplayChangesInVirtualTime) {
  SensorFixture f;
  f.enumerator.script({std::vector<MonitorInfo>{monitor("A")}, std::vector<MonitorInfo>{monitor("A")},
                       std::vector<MonitorInfo>{monitor("A"), monitor("B")}});
  const base::SteadyTime t0 = f.clock.now();
  ASSERT_TRUE(f.sensor.start(f.host).ok());
  EXPECT_EQ(f.sensor.status(), SensorStatus::Running);
  EXPECT_EQ(event_names(*f.host), (std::vector<std::string>{"monitors-updated"}));

  // A second start is a no-op: no new reading.
  ASSERT_TRUE(f.sensor.start(f.host).ok());
  EXPECT_EQ(f.enumerator.times().size(), 1u);

  f.source->change();
  f.source->change();
  ASSERT_TRUE(f.clock.wait_for_sleepers(1, kRealLimit));  // settling
  f.clock.advance(1500ms);
  f.source->change();  // absorbed by the settle
  ASSERT_TRUE(f.clock.wait_for_sleepers(1, kRealLimit));
  f.clock.advance(500ms);
  ASSERT_TRUE(f.enumerator.wait_for_calls(2));

  ASSERT_TRUE(f.clock.wait_for_sleepers(1, kRealLimit));  // quiet period
  f.clock.advance(6s);
  f.source->change();  // restarts the quiet period
  ASSERT_TRUE(f.wait_change_taken());
  f.clock.advance(9s);
  ASSERT_TRUE(f.clock.wait_for_sleepers(1, kRealLimit));
  EXPECT_EQ(f.enumerator.times().size(), 2u);
  f.clock.advance(1s);
  ASSERT_TRUE(f.enumerator.wait_for_calls(3));

  const auto times = f.enumerator.times();
  EXPECT_EQ(times[0] - t0, 0s);
  EXPECT_EQ(times[1] - t0, 2s);
  EXPECT_EQ(times[2] - t0, 18s);
  ASSERT_TRUE(f.sensor.stop().ok());
  // The callback reading was unchanged; the followup one added a monitor.
  EXPECT_EQ(event_names(*f.host), (std::vector<std::string>{"monitors-updated", "monitors-updated"}));
  EXPECT_EQ(f.host->sent().size(), 2u);
  EXPECT_EQ(f.sensor.status(), SensorStatus::Stopped);
  EXPECT_EQ(f.source->quits, 1);
  EXPECT_TRUE(f.sensor.stop().ok());
  EXPECT_EQ(f.source->quits, 1);
}

TEST(MonitorSensor, StopEndsTheDebounceThreadWithinAWait) {
  SensorFixture f;
  ASSERT_TRUE(f.sensor.start(f.host).ok());
  f.source->change();
  ASSERT_TRUE(f.clock.wait_for_sleepers(1, kRealLimit));
  ASSERT_TRUE(f.sensor.stop().ok());  // would hang if the settle wait ignored stop
  EXPECT_EQ(f.enumerator.times().size(), 1u);
  // Started again it reads afresh and watches again.
  ASSERT_TRUE(f.sensor.start(f.host).ok());
  EXPECT_EQ(f.enumerator.times().size(), 2u);
  EXPECT_EQ(f.sensor.status(), SensorStatus::Running);
}

TEST(MonitorSensor, StopDuringARefreshWaitsForIt) {
  SensorFixture f;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> refresh_done{false};
  std::atomic<int> calls{0};
  MonitorSensor sensor{MonitorSensorDeps{[&]() -> Result<std::vector<MonitorInfo>> {
                                           if (calls++ == 1) {
                                             released.wait();
                                             refresh_done = true;
                                           }
                                           return std::vector<MonitorInfo>{};
                                         },
                                         f.source, &f.clock}};
  ASSERT_TRUE(sensor.start(f.host).ok());
  f.source->change();
  ASSERT_TRUE(f.clock.wait_for_sleepers(1, kRealLimit));
  f.clock.advance(2s);
  auto stopped = std::async(std::launch::async, [&] { return sensor.stop().ok(); });
  release.set_value();
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(refresh_done || calls == 1);  // the refresh either finished or never began
}

TEST(MonitorSensor, FailedStartKeepsTheStartupReading) {
  using Startup = FakeDisplayChangeSource::Startup;
  const struct {
    Startup startup;
    const char* error;
    const char* log;  // "" for no log line
  } cases[] = {
      {Startup::Error, "CreateWindowExW failed: no desktop", ""},
      {Startup::ErrorThenThrow, "CreateWindowExW failed: no desktop", "watcher panicked after failure: late boom"},
      {Startup::ThrowBeforeReport, "watcher exited before reporting", "watcher panicked during startup: boom"},
      {Startup::ReturnWithoutReport, "watcher exited before reporting", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SensorFixture f;
    f.enumerator.script({std::vector<MonitorInfo>{monitor("A")}});
    f.source->startup = c.startup;
    ::testing::internal::CaptureStderr();
    auto started = f.sensor.start(f.host);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.error);
    EXPECT_EQ(f.sensor.status(), SensorStatus::Stopped);
    EXPECT_EQ(get_monitor_info(f.host->monitor_cache())->size(), 1u);
    EXPECT_EQ(f.host->sent().size(), 1u);
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("panicked"), std::string::npos) << log;
    }
    EXPECT_TRUE(f.sensor.stop().ok());
    EXPECT_EQ(f.source->quits, 0);
  }
}

}  // namespace
}  // namespace varn::sensors
