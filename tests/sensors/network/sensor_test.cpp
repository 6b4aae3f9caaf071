#include "sensors/network/network_json.hpp"
#include "sensors/network/sensor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <system_error>

#include "sensors/fake_sensor_host.hpp"
#include "sensors/network/fake_change_source.hpp"
#include "support/log_capture.hpp"

namespace varn::sensors {
namespace {

using namespace std::chrono_literals;
using testing::FakeNetworkChangeSource;
using testing::FakeSensorHost;

NetworkConnection wired(std::string name = "eth0") {
  return NetworkConnection{std::move(name),     "ethernet",      true,         false,       "10.0.0.1",
                           "0a:1b:2c:3d:4e:5f", {"10.0.0.0/24"}, std::nullopt, std::nullopt};
}

NetworkInfo online(std::vector<NetworkConnection> connections) {
  NetworkInfo info;
  info.connected = !connections.empty();
  info.connections = std::move(connections);
  return info;
}

// Virtual time, a scripted collection and a fake platform, with counters the tests wait on.
struct Rig {
  base::ManualClock clock;
  FakeNetworkChangeSource source;
  std::shared_ptr<FakeSensorHost> host = std::make_shared<FakeSensorHost>();
  std::mutex mutex;
  std::condition_variable changed;
  base::Result<NetworkInfo> next = online({wired()});
  int collections = 0;
  int proxy_refreshes = 0;
  std::vector<base::SteadyTime> collected_at;
  std::vector<std::string> refused_threads;

  NetworkSensorDeps deps() {
    NetworkSensorDeps d;
    d.clock = &clock;
    d.collect = [this] {
      std::lock_guard lock(mutex);
      ++collections;
      collected_at.push_back(clock.now());
      changed.notify_all();
      return next;
    };
    d.start_watcher = [this](ChangeCallback cb) { return NetworkWatcher::start(source, std::move(cb)); };
    d.proxy_refresh = [this] {
      std::lock_guard lock(mutex);
      ++proxy_refreshes;
    };
    d.spawn = [this](const char* name, std::function<void()> body) {
      for (const auto& refused : refused_threads)
        if (refused == name) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    return d;
  }

  void set_next(base::Result<NetworkInfo> value) {
    std::lock_guard lock(mutex);
    next = std::move(value);
  }
  int count() {
    std::lock_guard lock(mutex);
    return collections;
  }
  bool wait_for_collections(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return collections >= n; });
  }
  void fire() { source.fire(0); }
};

TEST(NoticeDebouncer, TenNoticesFiftyMillisecondsApartGiveOneRefreshAfterTheLast) {
  NoticeDebouncer d(300ms);
  base::SteadyTime t{};
  EXPECT_EQ(d.step(t, 0, false).action, NoticeDebouncer::Action::Wait);
  EXPECT_FALSE(d.step(t, 0, false).deadline);
  for (int i = 0; i < 10; ++i) {
    auto s = d.step(t, 1, false);
    EXPECT_EQ(s.action, NoticeDebouncer::Action::Wait);
    EXPECT_EQ(*s.deadline, t + 300ms);
    t += 50ms;
    if (i < 9) {
      EXPECT_EQ(d.step(t, 0, false).action, NoticeDebouncer::Action::Wait);
    }
  }
  const base::SteadyTime last = t - 50ms;
  EXPECT_EQ(d.step(last + 299ms, 0, false).action, NoticeDebouncer::Action::Wait);
  EXPECT_EQ(d.step(last + 300ms, 0, false).action, NoticeDebouncer::Action::Refresh);
  // The window is spent: nothing more happens without a new notice.
  auto idle = d.step(last + 10s, 0, false);
  EXPECT_EQ(idle.action, NoticeDebouncer::Action::Wait);
  EXPECT_FALSE(idle.deadline);
}

TEST(NoticeDebouncer, ClosingEndsWithoutRefreshAndQueuedNoticesOpenTheNextWindow) {
  NoticeDebouncer d(300ms);
  base::SteadyTime t{};
  d.step(t, 1, false);
  EXPECT_EQ(d.step(t + 100ms, 0, true).action, NoticeDebouncer::Action::End);

  NoticeDebouncer e(300ms);
  e.step(t, 1, false);
  ASSERT_EQ(e.step(t + 300ms, 0, false).action, NoticeDebouncer::Action::Refresh);
  // Three notices arrived while the refresh ran: one window from now.
  auto s = e.step(t + 2s, 3, false);
  EXPECT_EQ(*s.deadline, t + 2s + 300ms);
  EXPECT_EQ(e.step(t + 2s + 300ms, 0, false).action, NoticeDebouncer::Action::Refresh);
  EXPECT_EQ(e.step(t + 3s, 0, true).action, NoticeDebouncer::Action::End);
}

TEST(NetworkSensor, RefreshAnnouncesOnlyChanges) {
  varn::testing::LogCapture log;
  ASSERT_TRUE(log.configured());
  Rig rig;
  NetworkSensor sensor(rig.deps());
  EXPECT_EQ(get_network_info(rig.host->network_cache()).error(), "Not initialized");

  // The first reading always differs from the start-up value.
  sensor.refresh_and_emit(*rig.host);
  ASSERT_EQ(rig.host->emitted().size(), 1u);
  EXPECT_EQ(rig.host->emitted()[0].event, "network-updated");
  EXPECT_EQ(rig.host->emitted()[0].payload, write_network_info(online({wired()})));
  ASSERT_EQ(rig.host->sent().size(), 1u);
  EXPECT_EQ(std::get<NetworkListEvent>(rig.host->sent()[0]).items,
            std::vector<NetworkActivityItem>{network_item_from_connection(wired())});
  EXPECT_EQ(rig.proxy_refreshes, 1);
  EXPECT_EQ(*get_network_info(rig.host->network_cache()), write_network_info(online({wired()})));
  EXPECT_EQ(log.take(), std::vector<std::string>{"korvel_app_lib::sensors::network::sensor [network-watcher] "
                                                 "refresh_and_emit: connected=true, connections=1 ([\"ethernet\"])"});

  sensor.refresh_and_emit(*rig.host);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(rig.host->emitted().size(), 1u);
  EXPECT_EQ(rig.host->sent().size(), 1u);
  EXPECT_EQ(rig.proxy_refreshes, 1);

  NetworkConnection wifi{
      "wlan0", "wifi", false, false, "10.1.0.1", "02:00:00:00:00:01", {"10.1.0.0/24"}, "Office", "aa:bb:cc:dd:ee:ff"};
  auto changed = [](auto edit) {
    NetworkConnection c{
        "wlan0", "wifi", false, false, "10.1.0.1", "02:00:00:00:00:01", {"10.1.0.0/24"}, "Office", "aa:bb:cc:dd:ee:ff"};
    edit(c);
    return c;
  };
  const std::vector<NetworkInfo> steps = {
      online({wired(), wifi}),
      online({wifi, wired()}),  // order
      online({changed([](auto& c) { c.subnets = {"10.1.0.0/23"}; }), wired()}),
      online({changed([](auto& c) { c.ssid = "Guest"; }), wired()}),
      online({changed([](auto& c) {
                c.ssid = "Guest";
                c.gateway_mac = std::nullopt;
              }),
              wired()}),
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    rig.set_next(steps[i]);
    sensor.refresh_and_emit(*rig.host);
    EXPECT_EQ(rig.host->emitted().size(), i + 2) << i;
    EXPECT_EQ(rig.proxy_refreshes, static_cast<int>(i) + 2) << i;
  }

  NetworkInfo partial = online({wired(), wifi});
  partial.error = "Could not resolve gateway hardware address for 10.1.0.1";
  log.take();
  rig.set_next(partial);
  sensor.refresh_and_emit(*rig.host);
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "korvel_app_lib::sensors::network::sensor [network-watcher] refresh_and_emit: "
                            "connected=true, connections=2 ([\"ethernet\", \"wifi\"])",
                            "korvel_app_lib::sensors::network::sensor network sensor: partial error: Could not "
                            "resolve gateway hardware address for 10.1.0.1"}));

  rig.set_next(base::err("Failed to read"));
  sensor.refresh_and_emit(*rig.host);
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "korvel_app_lib::sensors::network::sensor [network-watcher] refresh_and_emit error: "
                            "Failed to read",
                            "korvel_app_lib::sensors::network::sensor network sensor: Failed to read"}));
  EXPECT_EQ(rig.host->emitted().back().event, "network-error");
  EXPECT_EQ(rig.host->emitted().back().payload, "\"Failed to read\"");
  EXPECT_EQ(rig.host->sent().size(), steps.size() + 2);  // an error sends nothing to the pipeline
  EXPECT_EQ(get_network_info(rig.host->network_cache()).error(), "Failed to read");
}

TEST(NetworkSensor, NoticesAndVerificationTicksRefreshAfterTheQuietWindow) {
  Rig rig;
  NetworkSensor sensor(rig.deps());
  ASSERT_TRUE(sensor.start(rig.host).ok());
  EXPECT_EQ(sensor.status(), SensorStatus::Running);
  EXPECT_TRUE(sensor.start(rig.host).ok());  // already running: nothing happens
  EXPECT_EQ(rig.count(), 1);
  ASSERT_TRUE(rig.clock.wait_for_sleepers(1, 10s));  // the verification thread

  // A notification: one refresh, 300 ms later.
  rig.fire();
  ASSERT_TRUE(rig.clock.wait_for_sleepers(2, 10s));
  rig.clock.advance(299ms);
  rig.clock.advance(1ms);
  ASSERT_TRUE(rig.wait_for_collections(2));
  EXPECT_EQ(rig.collected_at[1] - rig.collected_at[0], 300ms);

  // No notification at all: the verification tick still collects, at the tick. The reading
  // is unchanged, so nothing is announced.
  rig.clock.advance(5s - 300ms);
  ASSERT_TRUE(rig.wait_for_collections(3));
  EXPECT_EQ(rig.collected_at[2] - rig.collected_at[0], 5s);
  rig.clock.advance(300ms);
  EXPECT_EQ(rig.host->emitted().size(), 1u);
  EXPECT_EQ(rig.proxy_refreshes, 1);

  ASSERT_TRUE(sensor.stop().ok());
  EXPECT_EQ(sensor.status(), SensorStatus::Stopped);
  EXPECT_TRUE(sensor.stop().ok());
  EXPECT_EQ(rig.count(), 3);
}

// A change just before a tick: the tick neither restarts the change's window nor collects
// beside it, so the change is collected 300 ms after its notice.
TEST(NetworkSensor, ATickInsideAnOpenWindowDoesNotExtendIt) {
  Rig rig;
  NetworkSensor sensor(rig.deps());
  ASSERT_TRUE(sensor.start(rig.host).ok());
  const base::SteadyTime started = rig.clock.now();
  ASSERT_TRUE(rig.clock.wait_for_sleepers(1, 10s));  // the verification thread
  rig.clock.advance(4900ms);
  rig.fire();
  ASSERT_TRUE(rig.clock.wait_for_sleepers(2, 10s));  // the window is open
  const std::size_t sleeps = rig.clock.sleeps();
  rig.clock.advance(100ms);  // the tick, inside the window
  // Both threads woke; the tick is passed once both sleep again, before the window ends.
  ASSERT_TRUE(rig.clock.wait_for_sleeps(sleeps + 2, 10s));
  rig.clock.advance(200ms);
  ASSERT_TRUE(rig.wait_for_collections(2));
  rig.clock.advance(100ms);
  ASSERT_TRUE(sensor.stop().ok());
  ASSERT_EQ(rig.count(), 2);
  EXPECT_EQ(rig.collected_at[1] - started, 5200ms);
}

TEST(NetworkSensor, StopDuringTheQuietWindowEndsWithoutRefresh) {
  Rig rig;
  NetworkSensor sensor(rig.deps());
  ASSERT_TRUE(sensor.start(rig.host).ok());
  ASSERT_TRUE(rig.clock.wait_for_sleepers(1, 10s));
  rig.fire();
  ASSERT_TRUE(rig.clock.wait_for_sleepers(2, 10s));
  ASSERT_TRUE(sensor.stop().ok());
  EXPECT_EQ(rig.count(), 1);
  // Everything is unregistered.
  EXPECT_NE(std::find(rig.source.calls.begin(), rig.source.calls.end(), "end route2"), rig.source.calls.end());
}

TEST(NetworkSensor, FailedStartsKeepTheFirstSnapshotAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    bool watcher_fails;
    const char* refused_thread;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"watcher", true, nullptr, "Failed to register Windows network change notifications: "},
      {"debounce thread", false, kDebounceThreadName, "Failed to spawn debounce thread: "},
      {"verify thread", false, kVerifyThreadName, "Failed to spawn network verify poll thread: "},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.watcher_fails)
      rig.source.route_v4 = rig.source.route_v6 = rig.source.iface_v4 = rig.source.iface_v6 = rig.source.open = 5;
    if (c.refused_thread) rig.refused_threads.push_back(c.refused_thread);
    NetworkSensor sensor(rig.deps());
    auto started = sensor.start(rig.host);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error().rfind(c.error_prefix, 0), 0u) << started.error();
    EXPECT_EQ(sensor.status(), SensorStatus::Stopped) << c.name;
    EXPECT_EQ(rig.host->emitted().size(), 1u) << c.name;
    EXPECT_TRUE(get_network_info(rig.host->network_cache()).ok()) << c.name;
    if (!c.watcher_fails) {
      // The watcher was unregistered again.
      EXPECT_NE(std::find(rig.source.calls.begin(), rig.source.calls.end(), "end iface23"), rig.source.calls.end())
          << c.name;
    }
    // A failed start may be tried again.
    rig.refused_threads.clear();
    if (!c.watcher_fails) {
      EXPECT_TRUE(sensor.start(rig.host).ok()) << c.name;
    }
  }
}

}  // namespace
}  // namespace varn::sensors
