#include "activity/pipeline.hpp"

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
using testing::Timeline;

sensors::MonitorListEvent monitors(std::string serial) {
  sensors::MonitorActivityItem m;
  m.serial_number = std::move(serial);
  m.product_code = "0x1";
  return {{m}};
}
sensors::NetworkListEvent networks(std::string mac) {
  sensors::NetworkActivityItem n;
  n.is_default = true;
  n.gateway_mac = std::move(mac);
  return {{n}};
}

struct PipelineFixture : ::testing::Test {
  base::ManualClock clock;
  base::SteadyTime t0 = clock.now();
  Session session{true};
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>(clock);
  std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
  std::shared_ptr<ActivityLog> activity_log = std::make_shared<ActivityLog>(clock);
  std::shared_ptr<PresenceDetectionLog> presence_log = std::make_shared<PresenceDetectionLog>(clock);
  std::shared_ptr<DetectedOfficeState> office_state = std::make_shared<DetectedOfficeState>();
  std::shared_ptr<sensors::NetworkCache> network_cache = std::make_shared<sensors::NetworkCache>();
  std::shared_ptr<sensors::MonitorCache> monitor_cache = std::make_shared<sensors::MonitorCache>();
  std::pair<base::ChannelSender<bool>, base::ChannelReceiver<bool>> signals = base::Channel<bool>::create();
  std::pair<base::ChannelSender<SensorEvent>, base::ChannelReceiver<SensorEvent>> channel =
      base::Channel<SensorEvent>::create();
  std::vector<std::string> spawned;
  int recoveries = 0;
  std::unique_ptr<ActivityPipeline> pipeline;

  ActivityDeps make_deps() {
    ActivityDeps deps;
    deps.service = service;
    deps.events = timeline;
    deps.activity_log = activity_log;
    deps.presence_log = presence_log;
    deps.heartbeat = std::make_shared<ChannelHeartbeatSignal>(signals.first);
    deps.office = std::make_shared<DetectedOfficeEmitter>(office_state, timeline);
    deps.booking = std::make_shared<BookingNotifier>(timeline, std::make_shared<NotifiedBookings>());
    deps.recovery = [this]() -> Result<Unit> {
      ++recoveries;
      return err("refresh token store is locked");
    };
    deps.spawn = [this](std::string name, std::function<void()> work) {
      spawned.push_back(name);
      work();
    };
    deps.network_cache = network_cache;
    deps.monitor_cache = monitor_cache;
    deps.clock = &clock;
    return deps;
  }
  void SetUp() override {
    pipeline = std::make_unique<ActivityPipeline>(make_deps(), std::move(channel.second), session.reader(),
                                                  base::Waker{});
  }
  void send(SensorEvent e) { channel.first.send(std::move(e)); }
  void run_to(base::Duration since_start) { run_until(*pipeline, clock, t0 + since_start); }
  std::vector<base::Duration> upload_times() const {
    std::vector<base::Duration> out;
    for (const auto& c : service->calls) out.push_back(c.at - t0);
    return out;
  }
  // "p" for pause, "r" for resume.
  std::string heartbeat_signals() {
    std::string out;
    while (auto s = signals.second.try_recv()) out += *s ? "p" : "r";
    return out;
  }
};

TEST_F(PipelineFixture, TrailingDebounceSendsTheNewestListOnceWithOnlyTheChangedKind) {
  send(monitors("A"));
  run_to(4s);
  send(monitors("B"));
  run_to(59s);
  ASSERT_EQ(upload_times(), std::vector<base::Duration>{14s});
  EXPECT_EQ(service->calls[0].path, "/sensors/v1/activity");
  EXPECT_EQ(service->calls[0].token, "tok");
  EXPECT_FALSE(service->calls[0].cancel) << "an upload is never abandoned";
  EXPECT_EQ(
      service->calls[0].body,
      R"({"capturedAt":"2026-01-01T00:00:14Z","networks":[],"monitors":[{"serialNumber":"B","productCode":"0x1"}]})");
  auto records = activity_log->snapshot();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kinds, std::vector<ActivityKind>{ActivityKind::MonitorChanged});
  EXPECT_EQ(records[0].status, ActivityStatus::sent());
  // The tick at 60 s finds nothing: no request, no entry, no event, no pause.
  timeline->take();
  heartbeat_signals();
  run_to(61s);
  EXPECT_EQ(service->calls.size(), 1u);
  EXPECT_TRUE(timeline->take().empty());
  EXPECT_EQ(heartbeat_signals(), "");
}

TEST_F(PipelineFixture, EventsThatNeverQuietDownAreSentAtEachMinuteTick) {
  for (int i = 0; i < 25; ++i) {
    send(networks("m" + std::to_string(i)));
    run_to(std::chrono::seconds(5 * i + 5) - 1ns);
  }
  EXPECT_EQ(upload_times(), (std::vector<base::Duration>{60s, 120s}));
  EXPECT_NE(service->calls[1].body.find("\"gatewayMac\":\"m24\""), std::string::npos);
}

TEST_F(PipelineFixture, NetworkFailurePutsBackIntoTheSameEntryThenAnotherFailureDrops) {
  service->fail(CallError::Kind::Network);
  service->token.reset();  // first attempt: no token at all
  send(monitors("A"));
  run_to(10s);
  EXPECT_TRUE(service->calls.empty());
  EXPECT_EQ(activity_log->snapshot().at(0).status, ActivityStatus::queued());
  EXPECT_EQ(timeline->take(), std::vector<std::string>{"activity-log-updated null"});

  service->token = "tok";
  send(networks("gw"));  // a newer event of another kind joins the put-back one
  service->answer(400);  // after the network failure at 20 s put both back
  run_to(60s);
  run_to(60s + 10min);
  ASSERT_EQ(upload_times(), (std::vector<base::Duration>{20s, 60s}));
  for (const auto& call : service->calls) EXPECT_EQ(call.body.rfind(R"({"capturedAt":"2026-01-01T00:00:10Z")", 0), 0u);
  auto records = activity_log->snapshot();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kinds, (std::vector<ActivityKind>{ActivityKind::NetworkChanged, ActivityKind::MonitorChanged}));
  EXPECT_EQ(records[0].status, ActivityStatus::failed("Backend returned 400 Other"));
  EXPECT_EQ(recoveries, 0);
}

struct OutcomeCase {
  const char* name;
  std::function<void(FakeService&, Session&)> script;
  std::optional<ActivityStatus> status;
  std::vector<std::string> timeline;
  std::string signals;
  std::vector<std::string> spawned;
};

TEST_F(PipelineFixture, AppliesEachOutcomeInOrder) {
  const std::string details =
      R"({"id":"b-1","uuid":"u","startTime":"s","endTime":"e","officeName":"HQ","floorName":"F2","zoneName":"Z","deskName":"D1","checkedIn":true})";
  const std::string office = R"({"uuid":"o-1","name":"HQ"})";
  const std::vector<OutcomeCase> cases = {
      {"office and booking",
       [&](FakeService& s, Session&) {
         s.answer(200,
                  "{\"detectedOffice\":" + office + R"(,"bookingStatus":{"type":"booked","booking":)" + details + "}}");
       },
       ActivityStatus::sent(),
       {R"(detected-office-changed {"uuid":"o-1","name":"HQ"})", "notify D1 - F2 | Desk booked and checked in at HQ.",
        "activity-log-updated null", "presence-detections-updated null"},
       "pr",
       {}},
      {"same answer again: nothing new",
       [&](FakeService& s, Session&) {
         s.answer(201, "{\"detectedOffice\":" + office + R"(,"bookingStatus":{"type":"newBookingCreated","booking":)" +
                           details + "}}");
       },
       ActivityStatus::sent(),
       {"activity-log-updated null"},
       "pr",
       {}},
      {"unknown booking type voids the office",
       [&](FakeService& s, Session&) {
         s.answer(200, "{\"detectedOffice\":" + office + R"(,"bookingStatus":{"type":"later"}})");
       },
       ActivityStatus::sent(),
       {"detected-office-changed null", "activity-log-updated null"},
       "p",
       {}},
      {"unreadable 2xx body",
       [&](FakeService& s, Session&) { s.answer(200, std::nullopt); },
       ActivityStatus::sent(),
       {"activity-log-updated null"},
       "p",
       {}},
      {"empty 2xx body",
       [&](FakeService& s, Session&) { s.answer(204, std::string()); },
       ActivityStatus::sent(),
       {"activity-log-updated null"},
       "p",
       {}},
      {"broken 2xx body",
       [&](FakeService& s, Session&) { s.answer(200, "{\"detectedOffice\":" + office); },
       ActivityStatus::sent(),
       {"activity-log-updated null"},
       "p",
       {}},
      {"repeated member voids the whole answer",
       [&](FakeService& s, Session&) {
         s.answer(200, "{\"detectedOffice\":" + office + ",\"detectedOffice\":" + office + "}");
       },
       ActivityStatus::sent(),
       {"activity-log-updated null"},
       "p",
       {}},
      {"new booking without an office",
       [&](FakeService& s, Session&) {
         std::string other = details;
         other.replace(other.find("b-1"), 3, "b-2");
         s.answer(200, R"({"bookingStatus":{"type":"newBookingCreated","booking":)" + other + "}}");
       },
       ActivityStatus::sent(),
       {"notify D1 - F2 | Desk booked and checked in at HQ.", "activity-log-updated null",
        "presence-detections-updated null"},
       "p",
       {}},
      {"occupied desk at an office",
       [&](FakeService& s, Session&) {
         s.answer(200, "{\"detectedOffice\":" + office + R"(,"bookingStatus":{"type":"deskOccupied"}})");
       },
       ActivityStatus::sent(),
       {R"(detected-office-changed {"uuid":"o-1","name":"HQ"})",
        "notify This desk is already booked | Check the availability in the Web app", "activity-log-updated null",
        "presence-detections-updated null"},
       "pr",
       {}},
      {"401 while the session holds",
       [&](FakeService& s, Session&) { s.answer(401); },
       ActivityStatus::failed("Unauthorized"),
       {"activity-log-updated null"},
       "p",
       {"pipeline re-authentication"}},
      {"401 after a sign-out and a new sign-in during the request",
       [&](FakeService& s, Session& session) {
         s.replies.push_back([&session] {
           session.publish(false);
           session.publish(true);
           return Result<CallAnswer, CallError>(CallAnswer{401, "{}"});
         });
       },
       // The answer is dropped; the session change that follows clears the log.
       std::nullopt,
       {"activity-log-updated null", "activity-log-updated null", "presence-detections-updated null"},
       "p",
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spawned.clear();
    c.script(*service, session);
    send(monitors("M" + std::to_string(n++)));
    run_to(std::chrono::minutes(n) - 30s);
    auto records = activity_log->snapshot();
    EXPECT_EQ(records.empty() ? std::nullopt : std::optional(records.back().status), c.status);
    EXPECT_EQ(timeline->take(), c.timeline);
    EXPECT_EQ(heartbeat_signals(), c.signals);
    EXPECT_EQ(spawned, c.spawned);
    // A session change made during the request is handled afterwards: clear it away.
    run_to(std::chrono::minutes(n) - 29s);
    timeline->take();
  }
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(presence_log->snapshot().size(), 0u);  // cleared by the last case's session change
}

TEST_F(PipelineFixture, SignInResnapshotsTheCachesAndSignOutResetsEverything) {
  (void)monitor_cache->store(std::vector<sensors::MonitorInfo>{sensors::MonitorInfo{
      "\\\\.\\DISPLAY1", "", "", "Dell", "", "DEL", "0xA0", "SER", std::nullopt, std::nullopt, "", 128, false}});
  session.publish(false);
  send(monitors("dropped"));  // ready together with the change: the change wins and drains it
  run_to(1s);
  EXPECT_EQ(timeline->take(),
            (std::vector<std::string>{"activity-log-updated null", "presence-detections-updated null"}));
  send(monitors("rejected while signed out"));
  run_to(2min);
  EXPECT_TRUE(service->calls.empty());

  // Signed in while the network cache still holds its error: only the monitors are pending.
  session.publish(true);
  run_to(2min + 10s);
  ASSERT_EQ(service->calls.size(), 1u);
  EXPECT_EQ(upload_times()[0], 2min + 10s);
  EXPECT_NE(
      service->calls[0].body.find(
          R"("networks":[],"monitors":[{"serialNumber":"SER","productCode":"0xA0","displayName":"Dell","manufacturerId":"DEL"}])"),
      std::string::npos);
  EXPECT_EQ(activity_log->snapshot().at(0).kinds, std::vector<ActivityKind>{ActivityKind::MonitorChanged});
}

TEST_F(PipelineFixture, SignOutDuringTheRequestDropsTheAnswerAndTheSnapshots) {
  service->replies.push_back([this] {
    session.publish(false);
    return Result<CallAnswer, CallError>(CallAnswer{200, R"({"detectedOffice":{"uuid":"o","name":"n"}})"});
  });
  ActivityDeps deps = make_deps();
  PendingSlots slots;
  slots.emplace(ActivityKind::NetworkChanged, std::make_unique<LatestEventSlot>());
  slots.emplace(ActivityKind::MonitorChanged, std::make_unique<LatestEventSlot>());
  slots.at(ActivityKind::MonitorChanged)->put(monitors("A"));
  auto reader = session.reader();
  upload_activity(deps, slots, LatestSnapshots{{ActivityKind::MonitorChanged, monitors("A")}}, *reader);
  EXPECT_EQ(activity_log->snapshot().at(0).status, ActivityStatus::queued());
  EXPECT_EQ(timeline->take(), std::vector<std::string>{"activity-log-updated null"});
  EXPECT_EQ(heartbeat_signals(), "p");
  EXPECT_EQ(office_state->snapshot(), std::nullopt);
  EXPECT_TRUE(take_pending_snapshots(slots).empty());
}

TEST_F(PipelineFixture, EndsWhenTheChannelOrTheSessionOwnerIsGone) {
  { auto gone = std::move(channel.first); }
  EXPECT_EQ(pipeline->step().kind, base::Step::Kind::Finished);
}

}  // namespace
}  // namespace varn::activity
