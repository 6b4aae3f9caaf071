// The activity tasks on real threads against the service emulator over loopback HTTP, with
// the real API client and token provider; time is the manual clock.
#include "activity/app_ports.hpp"
#include "auth/fake_credential_store.hpp"
#include "auth/session.hpp"
#include "auth/support.hpp"
#include "auth/token_provider.hpp"
#include "base/json/time.hpp"
#include "net/raw_http_server.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace varn::activity {

using base::Result;
using base::Unit;

namespace {

using namespace std::chrono_literals;
using RawClock = net::testing::RawHttpServer::Clock;

// Waits in real time for work running on other threads (HTTP, task threads).
template <typename Pred>
bool eventually(Pred pred, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// Moves virtual time on a second at a time until the tasks did what `pred` waits for; the
// tasks take their events in real time, so the exact second is not fixed.
template <typename Pred>
bool advance_until(base::ManualClock& clock, Pred pred, int max_seconds) {
  for (int i = 0; i < max_seconds; ++i) {
    clock.advance(1s);
    if (eventually(pred, 50)) return true;
  }
  return false;
}

struct Notifications : DesktopNotifier {
  Result<Unit> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    shown.push_back(title + " | " + body);
    return Unit{};
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return shown;
  }
  std::mutex mutex;
  std::vector<std::string> shown;
};

// The shared state the activity tasks look up, with the provider.
korvel::Builder activity_state(std::shared_ptr<auth::TokenProvider> token_provider) {
  korvel::Builder builder;
  builder.manage(std::make_shared<sensors::MonitorCache>())
      .manage(std::make_shared<sensors::NetworkCache>())
      .manage(std::make_shared<ActivityLog>())
      .manage(std::make_shared<DetectedOfficeState>())
      .manage(std::make_shared<PresenceDetectionLog>())
      .manage(std::move(token_provider));
  return builder;
}

// The tasks' stores, as setup hands them over: the objects the page's commands read.
ActivityStores stores_of(const korvel::AppHandle& app) {
  return {app.state<ActivityLog>(), app.state<PresenceDetectionLog>(), app.state<DetectedOfficeState>(),
          app.state<sensors::NetworkCache>(), app.state<sensors::MonitorCache>()};
}

// The program's activity tasks against the service emulator, on a manual clock and a runtime
// of their own, with the real client and token provider and a stored refresh token. The runtime
// is declared after everything the tasks use, so it stops them before any of it goes away.
struct ReportingRig {
  explicit ReportingRig(emulator::Config config = {})
      : ReportingRig(std::move(config), base::Channel<sensors::SensorEvent>::create()) {}

  // Starts every activity task with `recovery` for the end of the session after a 401 (by
  // default one that only counts its calls), and waits until the pipeline waits for its tick.
  ::testing::AssertionResult start(SessionRecovery recovery) {
    if (port <= 0) return ::testing::AssertionFailure() << "the service emulator did not start";
    ActivityReportingDeps options;
    options.clock = &clock;
    options.runtime = &rt;
    options.notifications = notifications;
    reporting = start_activity_reporting(app.handle, api, std::move(sensor_rx), std::move(recovery),
                                         stores_of(app.handle), options);
    if (!clock.wait_for_sleepers(1, 5s)) return ::testing::AssertionFailure() << "the pipeline is not waiting";
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult start() {
    return start([this]() -> Result<Unit> {
      ++recoveries;
      return Unit{};
    });
  }

  emulator::ServiceEmulator service;
  const int port;
  auth::testing::FakeTokenStore store;
  std::atomic<int> refreshes{0};
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<auth::TokenProvider> token_provider;
  std::shared_ptr<api::ApiClient> api;
  korvel::testing::TestApp app;
  std::shared_ptr<ActivityLog> log;
  std::shared_ptr<Notifications> notifications = std::make_shared<Notifications>();
  base::ChannelSender<sensors::SensorEvent> sensor_tx;
  base::ChannelReceiver<sensors::SensorEvent> sensor_rx;  // the pipeline's once started
  std::atomic<int> recoveries{0};
  base::ManualClock clock;
  base::TaskRuntime rt;
  ActivityReporting reporting;

 private:
  using SensorChannel =
      std::pair<base::ChannelSender<sensors::SensorEvent>, base::ChannelReceiver<sensors::SensorEvent>>;
  ReportingRig(emulator::Config config, SensorChannel channel)
      : service(std::move(config)),
        port(service.start()),
        client(auth::testing::direct_client(service.origin(), refreshes)),
        token_provider(std::make_shared<auth::TokenProvider>(
            "dev-1", true, auth::TokenProviderDeps{store.refresh_tokens, [c = client] { return c; }})),
        api(std::make_shared<api::ApiClient>(client, token_provider)),
        app(activity_state(token_provider)),
        log(app.handle.state<ActivityLog>()),
        sensor_tx(std::move(channel.first)),
        sensor_rx(std::move(channel.second)) {
    store.store->secret = service.issue_refresh_token("dev-1");
  }
};

TEST(ActivityEndToEnd, SensorChangesReachTheServiceAndAnOfficeStartsHeartbeats) {
  emulator::Config config;
  config.offices.push_back({"o-1", "HQ", {}, {}, {"SER-1"}});
  ReportingRig rig(config);
  // Copied into the recovery: the tasks may call it until the rig's runtime stops them.
  const auth::SessionDeps session{
      rig.store.refresh_tokens, rig.token_provider, std::make_shared<base::SingleFlight<base::Unit>>(), {}};
  ASSERT_TRUE(rig.start([&rig, session] { return auth::invalidate_session(rig.app.handle, session); }));
  auto& clock = rig.clock;
  auto& log = rig.log;

  sensors::MonitorActivityItem monitor{"SER-1", "0xA0", "Dell \"U\"", "DEL", 12, 2021};
  rig.sensor_tx.send(sensors::MonitorListEvent{{monitor}});
  auto uploads = [&] { return rig.service.requests_to("/sensors/v1/activity").size(); };
  ASSERT_TRUE(advance_until(
      clock, [&] { return uploads() == 1; }, 30));
  // The recognised office resumes the heartbeat: its loop sleeps beside the pipeline.
  ASSERT_TRUE(clock.wait_for_sleepers(2, 5s));
  const base::SteadyTime resumed = clock.now();
  ASSERT_TRUE(eventually([&] { return log->snapshot().at(0).status == ActivityStatus::sent(); }));
  auto upload = rig.service.requests_to("/sensors/v1/activity").at(0);
  EXPECT_EQ(
      upload.body,
      "{\"capturedAt\":\"" + base::json::format_time(log->snapshot().at(0).captured_at) +
          R"(","networks":[],"monitors":[{"serialNumber":"SER-1","productCode":"0xA0","displayName":"Dell \"U\"","manufacturerId":"DEL","manufactureWeek":12,"manufactureYear":2021}]})");
  EXPECT_EQ(upload.header("Content-Type"), "application/json");
  EXPECT_EQ(upload.header("Authorization").rfind("Bearer ", 0), 0u);
  EXPECT_EQ(rig.app.handle.state<DetectedOfficeState>()->snapshot(), (DetectedOffice{"o-1", "HQ"}));
  EXPECT_EQ(rig.notifications->get(),
            std::vector<std::string>{"Desk 12 - Floor 2 | Desk booked and checked in at HQ."});

  // The first beat comes 900 s after the resume, with the bearer token.
  auto beats = [&] { return rig.service.requests_to("/sensors/v1/heartbeat").size(); };
  clock.advance(899s);
  EXPECT_FALSE(eventually([&] { return beats() > 0; }, 100));
  ASSERT_TRUE(advance_until(
      clock, [&] { return beats() == 1; }, 5));
  EXPECT_LE(clock.now() - resumed, 901s);
  auto beat = rig.service.requests_to("/sensors/v1/heartbeat").at(0);
  EXPECT_EQ(beat.body.rfind(R"({"capturedAt":"2026-01-01T00:15:)", 0), 0u) << beat.body;
  EXPECT_EQ(beat.header("Authorization"), upload.header("Authorization"));

  // The same booking again: uploaded, but notified once per session.
  monitor.product_code = "0xA1";
  rig.sensor_tx.send(sensors::MonitorListEvent{{monitor}});
  ASSERT_TRUE(advance_until(
      clock, [&] { return uploads() == 2; }, 30));
  ASSERT_TRUE(eventually(
      [&] { return log->snapshot().size() == 2 && log->snapshot().at(1).status == ActivityStatus::sent(); }));
  EXPECT_EQ(rig.notifications->get().size(), 1u);
}

// A credential store that cannot be read for a while (locked, its daemon restarting) loses no
// snapshot: the attempt leaves it queued and the next minute tick sends it, with the session
// and the stored token untouched.
TEST(ActivityEndToEnd, AnUnreadableCredentialStoreKeepsTheSnapshotForTheNextTick) {
  ReportingRig rig;
  rig.store.store->fail_load = true;
  ASSERT_TRUE(rig.start());
  auto& log = rig.log;

  rig.sensor_tx.send(sensors::MonitorListEvent{{{"SER-1", "0xA0", "Dell", "DEL", 12, 2021}}});
  auto attempts = [&] { return log->snapshot().size(); };
  ASSERT_TRUE(advance_until(
      rig.clock, [&] { return attempts() == 1; }, 30));
  EXPECT_EQ(log->snapshot().at(0).status, ActivityStatus::queued());
  EXPECT_EQ(rig.service.requests().size(), 0u);

  rig.store.store->fail_load = false;
  ASSERT_TRUE(advance_until(
      rig.clock, [&] { return rig.service.requests_to("/sensors/v1/activity").size() == 1; }, 70));
  // The queued entry is the one that goes out.
  ASSERT_TRUE(eventually([&] { return log->snapshot().back().status == ActivityStatus::sent(); }));
  EXPECT_EQ(attempts(), 1u);
  EXPECT_EQ(rig.recoveries.load(), 0);
  EXPECT_TRUE(rig.store.store->secret);
  EXPECT_TRUE(rig.token_provider->auth_state().signed_in);
}

// A service that is briefly unavailable (an activity answer 429, 503 or 504, or a token refresh
// answered 503) loses no snapshot: the entry says why, and the next minute tick sends the same
// snapshot again, with the session and the stored token untouched.
TEST(ActivityEndToEnd, ATransientAnswerKeepsTheSnapshotForTheNextTick) {
  const struct {
    const char* path;
    int status;
    const char* reason;
  } cases[] = {
      {"/sensors/v1/activity", 429, "Backend returned 429 Too Many Requests"},
      {"/sensors/v1/activity", 503, "Backend returned 503 Service Unavailable"},
      {"/sensors/v1/activity", 504, "Backend returned 504 Gateway Timeout"},
      {auth::kTokenRefreshPath, 503, "Token refresh failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
    ReportingRig rig;
    rig.service.add_fault({c.path, c.status, {}, {}, false, 1});
    ASSERT_TRUE(rig.start());
    auto& log = rig.log;

    rig.sensor_tx.send(sensors::MonitorListEvent{{{"SER-1", "0xA0", "Dell", "DEL", 12, 2021}}});
    ASSERT_TRUE(advance_until(
        rig.clock, [&] { return log->snapshot().size() == 1 && log->snapshot()[0].status != ActivityStatus::queued(); },
        30));
    EXPECT_EQ(log->snapshot().at(0).status, ActivityStatus::failed(c.reason));

    // No new sensor event: only the snapshot kept from the failed attempt can be sent, at the tick.
    rig.clock.advance(40s);
    ASSERT_TRUE(advance_until(
        rig.clock, [&] { return log->snapshot().size() == 2 && log->snapshot()[1].status == ActivityStatus::sent(); },
        70));
    const auto sent = rig.service.requests_to("/sensors/v1/activity");
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().body.find(R"("serialNumber":"SER-1")"), std::string::npos) << sent.back().body;
    EXPECT_EQ(log->snapshot().at(1).kinds, std::vector<ActivityKind>{ActivityKind::MonitorChanged});
    EXPECT_EQ(rig.recoveries.load(), 0);
    EXPECT_TRUE(rig.store.store->secret);
    EXPECT_TRUE(rig.token_provider->auth_state().signed_in);
  }
}

// Stopping the loop, by a sign-out or by the pause of the next upload, abandons the beat the
// service holds unanswered: its connection closes far sooner than the 30 s request limit, and
// no beat follows, neither a retry of the cut-short one nor a later tick's.
TEST(ActivityEndToEnd, StoppingTheHeartbeatAbandonsTheBeatInFlight) {
  const std::string office = R"({"detectedOffice":{"uuid":"o-1","name":"HQ"}})";
  struct Case {
    const char* name;
    bool sign_out;  // else a new upload pauses the heartbeat
  };
  for (const Case& c : {Case{"sign-out", true}, Case{"pause by the next upload", false}}) {
    SCOPED_TRACE(c.name);
    net::testing::RawHttpServer server;
    server.answer("/sensors/v1/activity", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                              std::to_string(office.size()) + "\r\n\r\n" + office);
    server.hold("/sensors/v1/heartbeat");
    ASSERT_GT(server.start(), 0);
    std::atomic<int> refreshes{0};
    auto client = auth::testing::direct_client(server.origin(), refreshes);
    auth::testing::FakeTokenStore store;
    auto token_provider = std::make_shared<auth::TokenProvider>(
        "dev-1", true, auth::TokenProviderDeps{store.refresh_tokens, [client] { return client; }});
    ASSERT_TRUE(token_provider->store_access_token("tok", base::RealClock::instance().now() + 24h,
                                                   token_provider->auth_state().generation));
    auto api = std::make_shared<api::ApiClient>(client, token_provider);

    korvel::testing::TestApp app(activity_state(token_provider));
    auto [sensor_tx, sensor_rx] = base::Channel<sensors::SensorEvent>::create();
    const auth::SessionDeps session{
        store.refresh_tokens, token_provider, std::make_shared<base::SingleFlight<base::Unit>>(), {}};
    base::ManualClock clock;
    base::TaskRuntime rt;
    ActivityReportingDeps options;
    options.clock = &clock;
    options.runtime = &rt;
    options.notifications = std::make_shared<Notifications>();
    auto reporting = start_activity_reporting(
        app.handle, api, std::move(sensor_rx), [&] { return auth::invalidate_session(app.handle, session); },
        stores_of(app.handle), options);
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));

    auto count = [&](const std::string& path) {
      const auto lines = server.request_lines();
      return std::count(lines.begin(), lines.end(), "POST " + path + " HTTP/1.1");
    };
    auto uploads = [&] { return count("/sensors/v1/activity"); };
    auto beats = [&] { return count("/sensors/v1/heartbeat"); };
    sensors::MonitorActivityItem monitor{"SER-1", "0xA0", "U", "DEL", 12, 2021};
    sensor_tx.send(sensors::MonitorListEvent{{monitor}});
    ASSERT_TRUE(advance_until(
        clock, [&] { return uploads() == 1; }, 30));
    ASSERT_TRUE(clock.wait_for_sleepers(2, 5s));  // the office resumed the heartbeat
    clock.advance(900s);
    ASSERT_TRUE(server.wait_held(10s)) << "the first beat reaches the service";

    RawClock::time_point stopped;
    if (c.sign_out) {
      stopped = RawClock::now();
      token_provider->set_auth_state(false);
    } else {
      server.answer("/sensors/v1/activity", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");  // no office
      monitor.product_code = "0xA1";
      sensor_tx.send(sensors::MonitorListEvent{{monitor}});
      ASSERT_TRUE(advance_until(
          clock, [&] { return uploads() == 2; }, 30));
      stopped = RawClock::now();  // the pause went out before the upload
    }
    const auto closed = server.wait_closed(3s);
    ASSERT_TRUE(closed) << "the held beat's connection is still open";
    ::testing::Test::RecordProperty(std::string("close_us_after_") + (c.sign_out ? "sign_out" : "pause"),
                                    std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                       std::max(*closed - stopped, RawClock::duration::zero()))
                                                       .count()));

    // Past the retry window and two more ticks: nothing more reaches the service.
    for (int i = 0; i < 2000; i += 10) clock.advance(10s);
    EXPECT_FALSE(eventually([&] { return beats() > 1; }, 500));
    EXPECT_EQ(beats(), 1);
    EXPECT_EQ(refreshes.load(), 0) << "a cancelled beat is no reason to look for another proxy";
  }
}

// What the upload and the heartbeat learn from the real client: a 2xx answer whose body is cut
// short or too large has no readable body (a success without office), and a request that runs
// into the time limit is a network failure (its snapshots are put back).
TEST(ActivityServicePort, UnreadableBodiesAndTheTimeLimitAsTheUploadSeesThem) {
  emulator::ServiceEmulator service;
  ASSERT_GT(service.start(), 0);
  std::atomic<int> refreshes{0};
  // The bodies get a time limit a loaded sanitizer build cannot reach; only the slow answer
  // meets the short one.
  auto port_with_limit = [&](std::chrono::milliseconds limit) {
    auto client = auth::testing::direct_client(service.origin(), refreshes, limit);
    auto token_provider = std::make_shared<auth::TokenProvider>(
        "dev-1", false, auth::TokenProviderDeps{nullptr, [client] { return client; }});
    return ApiServicePort(std::make_shared<api::ApiClient>(client, token_provider));
  };
  auto port = port_with_limit(10s);
  auto short_port = port_with_limit(200ms);
  const std::string path = "/sensors/v1/activity";
  const std::string body = R"({"capturedAt":"2026-01-01T00:00:00Z","networks":[],"monitors":[]})";

  service.add_fault(auth::testing::fault(path, 200, std::nullopt, true));
  auto cut = port.post_json(path, "t", body, nullptr);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 200);
  EXPECT_FALSE(cut->body);

  service.add_fault(auth::testing::fault(path, 200, std::string(1024 * 1024 + 1, ' ')));
  auto large = port.post_json(path, "t", body, nullptr);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 200);
  EXPECT_FALSE(large->body);

  service.add_fault(auth::testing::fault(path, std::nullopt, std::nullopt, false, 1000ms));
  auto slow = short_port.post_json(path, "t", body, nullptr);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, CallError::Kind::Network);

  service.add_fault(auth::testing::fault(path, 503, std::string("{}")));
  auto refused = port.post_json(path, "t", body, nullptr);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(port.backend_returned_text(503), "Backend returned 503 Service Unavailable");
}

}  // namespace
}  // namespace varn::activity
