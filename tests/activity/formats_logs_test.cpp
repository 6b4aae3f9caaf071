#include "activity/activity_log.hpp"
#include "activity/booking_notification.hpp"
#include "activity/detected_office.hpp"
#include "activity/fake_ports.hpp"
#include "activity/formats.hpp"
#include "activity/presence_log.hpp"
#include "base/json/time.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace varn::activity {
namespace {

using namespace std::chrono_literals;
using testing::Session;
using testing::Timeline;

const std::string kDetails =
    R"({"id":"b-7","uuid":"u","startTime":"s","endTime":"e","officeName":"HQ","floorName":"F2","zoneName":"Z","deskName":"D1","checkedIn":false})";
const std::string kOffice = R"({"uuid":"o-1","name":"HQ"})";

// What an answer decodes to, in short: office uuid or "-", then the status ("-", "new:<id>",
// "occupied", "booked:<id>"); "fail" when decoding failed.
std::string summary(std::string_view body) {
  auto r = deserialize_activity_response(body);
  if (!r) return "fail";
  std::string out = r->detected_office ? r->detected_office->uuid : "-";
  if (!r->booking_status) return out + " -";
  if (auto* n = std::get_if<NewBookingCreated>(&*r->booking_status)) return out + " new:" + n->booking.id;
  if (auto* b = std::get_if<Booked>(&*r->booking_status)) return out + " booked:" + b->booking.id;
  return out + " occupied";
}

TEST(ActivityResponse, DecodesEveryAnswerShapeAllOrNothing) {
  const struct {
    std::string body;
    std::string expected;
  } cases[] = {
      {"{}", "- -"},
      {R"({"detectedOffice":null,"bookingStatus":null})", "- -"},
      {"{\"detectedOffice\":" + kOffice + "}", "o-1 -"},
      {"{\"detectedOffice\":" + kOffice + R"(,"bookingStatus":{"type":"deskOccupied","x":[1,{}]}})", "o-1 occupied"},
      {R"({"bookingStatus":{"booking":)" + kDetails + R"(,"type":"newBookingCreated"}})", "- new:b-7"},
      {R"({"bookingStatus":{"type":"booked","booking":)" + kDetails + "}}", "- booked:b-7"},
      {R"({"extra":{"deep":[1,2]},"extra":3,"detectedOffice":{"name":"HQ","uuid":"o-1","more":true}})"
       "\n",
       "o-1 -"},
      // Each of these fails the whole answer, a valid office included.
      {"{\"detectedOffice\":" + kOffice + R"(,"bookingStatus":{"type":"booked"}})", "fail"},
      {"{\"detectedOffice\":" + kOffice + R"(,"bookingStatus":{"type":"Booked","booking":)" + kDetails + "}}", "fail"},
      {R"({"bookingStatus":{"type":"seatTaken"}})", "fail"},
      {R"({"bookingStatus":{"booking":{}}})", "fail"},
      {R"({"bookingStatus":{"type":"deskOccupied","type":"deskOccupied"}})", "fail"},
      {R"({"bookingStatus":{"type":"booked","booking":)" + std::string(R"({"id":1})") + "}}", "fail"},
      {R"({"bookingStatus":{"type":"booked","booking":{"id":"b","uuid":"u","startTime":"s","endTime":"e","officeName":"O","floorName":"F","zoneName":"Z","deskName":"D","checkedIn":"true"}}})",
       "fail"},
      {R"({"detectedOffice":{"uuid":"a","uuid":"b","name":"n"}})", "fail"},
      {R"({"detectedOffice":{"uuid":"a"}})", "fail"},
      {"{\"detectedOffice\":" + kOffice + ",\"detectedOffice\":" + kOffice + "}", "fail"},
      {R"({"detectedOffice":{"uuid":null,"name":"n"}})", "fail"},
      {"", "fail"},
      {"  \n", "fail"},
      {"{} x", "fail"},
      {"null", "fail"},
      {"\"office\"", "fail"},
      {"[]", "fail"},
      {"{", "fail"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.body), c.expected) << c.body;
}

TEST(ActivityRequest, BodyIsCompactInDeclarationOrderWithExactEscaping) {
  sensors::NetworkActivityItem net;
  net.is_default = true;
  net.gateway_ip = "10.0.0.1";
  net.subnets = {"10.0.0.0/24"};
  net.ssids = {"Caf\xC3\xA9 \"5\"\\\x01\t"};
  sensors::MonitorActivityItem mon;
  mon.serial_number = "S1";
  mon.product_code = "0x1234";
  mon.manufacture_year = 2021;
  ActivityRequest request{base::UtcTime(std::chrono::seconds(1767225600) + 250ms), {net}, {mon}};
  EXPECT_EQ(
      write_activity_body(request),
      R"({"capturedAt":"2026-01-01T00:00:00.250Z","networks":[{"default":true,"gatewayIp":"10.0.0.1","subnets":["10.0.0.0/24"],"ssids":["Café \"5\"\\\u0001\t"],"bssids":[]}],)"
      R"("monitors":[{"serialNumber":"S1","productCode":"0x1234","manufactureYear":2021}]})");
  EXPECT_EQ(write_activity_body(ActivityRequest{base::UtcTime(std::chrono::seconds(1767225600)), {}, {}}),
            R"({"capturedAt":"2026-01-01T00:00:00Z","networks":[],"monitors":[]})");
}

TEST(ActivityRequest, TimesCarryTheShortestFractionThatShowsEveryDigit) {
  const base::UtcTime base(std::chrono::seconds(1767225600));
  EXPECT_EQ(write_heartbeat_body(base), R"({"capturedAt":"2026-01-01T00:00:00Z"})");
  EXPECT_EQ(write_heartbeat_body(base + 1500us), R"({"capturedAt":"2026-01-01T00:00:00.001500Z"})");
  EXPECT_EQ(write_heartbeat_body(base + 100ns), R"({"capturedAt":"2026-01-01T00:00:00.000000100Z"})");
}

// --- Activity log

struct LogFixture : ::testing::Test {
  base::ManualClock clock;
  ActivityLog log{clock};
  std::vector<sensors::NetworkActivityItem> nets(std::string mac) {
    sensors::NetworkActivityItem n;
    n.gateway_mac = std::move(mac);
    return {n};
  }
  std::string json() { return log.reply_text(); }
};

TEST_F(LogFixture, QueuedNewestEntryIsRewrittenKeepingIdAndFirstCaptureTime) {
  auto first = log.record({ActivityKind::NetworkChanged}, nets("aa"), {});
  clock.advance(60s);
  auto again = log.record({ActivityKind::MonitorChanged}, nets("bb"), {});
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.captured_at, first.captured_at);
  EXPECT_EQ(
      json(),
      R"([{"id":0,"capturedAt":"2026-01-01T00:00:00Z","kinds":["MonitorChanged"],"payload":{"capturedAt":"2026-01-01T00:00:00Z","monitors":[],"networks":[{"bssids":[],"default":false,"gatewayMac":"bb","ssids":[],"subnets":[]}]},"status":{"state":"queued"},"resolvedAt":null}])");

  log.set_status(first.id, ActivityStatus::failed("Backend returned 503 Service Unavailable"));
  auto next = log.record({ActivityKind::NetworkChanged}, {}, {});
  EXPECT_EQ(next.id, 1u);
  EXPECT_EQ(next.captured_at, clock.utc_now());
  auto records = log.snapshot();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].resolved_at, clock.utc_now());
  std::string written;
  write_activity_record(written, records[0]);
  EXPECT_EQ(
      written.find(
          R"("status":{"state":"failed","reason":"Backend returned 503 Service Unavailable"},"resolvedAt":"2026-01-01T00:01:00Z")") !=
          std::string::npos,
      true);
}

TEST_F(LogFixture, IdentifiersContinueAfterClearAndUnknownIdsAreIgnored) {
  for (int i = 0; i < 3; ++i) log.set_status(log.record({}, {}, {}).id, ActivityStatus::sent());
  log.clear();
  log.set_status(1, ActivityStatus::sent());
  EXPECT_EQ(log.record({}, {}, {}).id, 3u);
  EXPECT_EQ(log.snapshot().at(0).status, ActivityStatus::queued());
}

TEST_F(LogFixture, PrunesAtExactlyOneDayAndCopesWithAClockSetBack) {
  log.set_status(log.record({}, {}, {}).id, ActivityStatus::sent());  // t0
  clock.advance(1ns);
  log.record({}, {}, {});  // t0 + 1 ns, queued
  clock.advance(86'400s - 1ns);
  auto left = log.snapshot();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, 1u);
  // The queued newest entry is itself too old: it goes, and a new entry takes a new id.
  clock.advance(1ns);
  EXPECT_EQ(log.record({}, {}, {}).id, 2u);
  EXPECT_EQ(log.snapshot().size(), 1u);

  // Out of order after the wall clock moved back: pruning still ends, keeping a suffix.
  log.set_status(2, ActivityStatus::sent());
  clock.set_utc(clock.utc_now() - 48h);
  log.set_status(log.record({}, {}, {}).id, ActivityStatus::sent());
  clock.set_utc(clock.utc_now() + 72h);
  EXPECT_EQ(log.snapshot().size(), 0u);
}

// The list a reader that held `held` builds from an answer: runs over what it held, then new ones.
base::json::Json applied(const ActivityLogAnswer& answer, const base::json::Json& held) {
  if (!answer.changes) return base::json::Json::parse(answer.whole);
  const auto fresh = base::json::Json::parse("[" + answer.fresh + "]");
  base::json::Json out = base::json::Json::array();
  std::size_t next = 0;
  for (std::size_t r = 0; r + 2 < answer.runs.size(); r += 3) {
    for (std::size_t i = 0; i < answer.runs[r + 1]; ++i) out.push_back(held.at(answer.runs[r] + i));
    for (std::size_t f = 0; f < answer.runs[r + 2]; ++f) out.push_back(fresh.at(next++));
  }
  return out;
}

TEST_F(LogFixture, AnAnswerToAReaderHoldingARevisionCarriesExactlyTheRecordsChangedSinceIt) {
  for (int i = 0; i < 5; ++i) {
    log.set_status(log.record({ActivityKind::NetworkChanged}, nets("aa"), {}).id, ActivityStatus::sent());
    clock.advance(10s);
  }
  const ActivityLogAnswer first = log.answer(std::nullopt);
  EXPECT_FALSE(first.changes);
  EXPECT_EQ(first.whole, json()) << "a reader holding nothing gets the reply as it always was";
  auto held = base::json::Json::parse(first.whole);
  ActivityLogHeld mark = first.now;

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::uint64_t> fresh;  // ids of the records the answer carries
  };
  const Step steps[] = {
      {"nothing changed", [] {}, {}},
      {"one queued", [&] { log.record({ActivityKind::MonitorChanged}, nets("bb"), {}); }, {5}},
      {"the queued one rewritten", [&] { log.record({ActivityKind::NetworkChanged}, nets("cc"), {}); }, {5}},
      {"it is sent", [&] { log.set_status(5, ActivityStatus::sent()); }, {5}},
      {"an older one resolved again", [&] { log.set_status(2, ActivityStatus::failed("Unauthorized")); }, {2}},
      {"an unknown id resolved", [&] { log.set_status(99, ActivityStatus::sent()); }, {}},
      {"the oldest pruned, one queued",
       [&] {
         clock.advance(86'400s - 50s + 5s);  // record 0 is a day old, record 1 not yet
         log.record({}, nets("dd"), {});
       },
       {6}},
      {"two changes between reads",
       [&] {
         log.set_status(6, ActivityStatus::failed("Backend returned 503 Service Unavailable"));
         log.set_status(3, ActivityStatus::sent());
         log.record({}, {}, {});
       },
       {3, 6, 7}},
  };
  for (const Step& step : steps) {
    step.change();
    const ActivityLogAnswer answer = log.answer(mark);
    ASSERT_TRUE(answer.changes) << step.what;
    std::vector<std::uint64_t> ids;
    for (const auto& r : base::json::Json::parse("[" + answer.fresh + "]")) ids.push_back(r["id"].get<std::uint64_t>());
    EXPECT_EQ(ids, step.fresh) << step.what;
    EXPECT_EQ(answer.fresh_count, step.fresh.size()) << step.what;
    held = applied(answer, held);
    EXPECT_EQ(held, base::json::Json::parse(json())) << step.what;
    mark = answer.now;
  }
  // Any earlier answer will do as the base, not only the last one.
  EXPECT_EQ(applied(log.answer(first.now), base::json::Json::parse(first.whole)), base::json::Json::parse(json()));
  // One this log never gave, and one of which nothing is left, get the whole list.
  EXPECT_FALSE(log.answer(ActivityLogHeld{mark.revision + 1, 0, 100}).changes);
  log.clear();
  const ActivityLogAnswer emptied = log.answer(mark);
  EXPECT_FALSE(emptied.changes);
  EXPECT_EQ(emptied.whole, "[]");
  log.record({}, {}, {});
  const ActivityLogAnswer after = log.answer(emptied.now);
  EXPECT_FALSE(after.changes) << "nothing of the held list is left";
  EXPECT_EQ(after.whole, json());
}

// The reply as it was built before it was written as text: a value tree of the records, the
// payload tree from the snapshot the caller gave, written whole.
base::json::Json reply_tree(
    const std::vector<ActivityRecord>& records,
    const std::vector<std::pair<std::vector<sensors::NetworkActivityItem>, std::vector<sensors::MonitorActivityItem>>>&
        snapshots) {
  base::json::Json out = base::json::Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ActivityRecord& r = records[i];
    base::json::Json record = base::json::Json::object();
    record["id"] = r.id;
    record["capturedAt"] = base::json::format_time(r.captured_at);
    base::json::Json kinds = base::json::Json::array();
    for (auto k : r.kinds) kinds.push_back(activity_kind_text(k));
    record["kinds"] = std::move(kinds);
    record["payload"] = activity_payload_value(r.captured_at, snapshots[i].first, snapshots[i].second);
    base::json::Json status = base::json::Json::object();
    if (r.status.state == ActivityStatus::State::Queued) status["state"] = "queued";
    if (r.status.state == ActivityStatus::State::Sent) status["state"] = "sent";
    if (r.status.state == ActivityStatus::State::Failed) {
      status["state"] = "failed";
      status["reason"] = r.status.reason;
    }
    record["status"] = std::move(status);
    record["resolvedAt"] = r.resolved_at ? base::json::Json(base::json::format_time(*r.resolved_at))
                                         : base::json::Json(nullptr);
    out.push_back(std::move(record));
  }
  return out;
}

TEST(ActivityLogReply, TextIsByteForByteTheWrittenValueTree) {
  // Texts that need escaping, non-ASCII, line and paragraph separators, and a broken UTF-8 byte.
  const std::string awkward = "q\" b\\ /\b\f\n\r\t\x01\x1f\x7f é \xE2\x80\xA8\xE2\x80\xA9 \xF0\x9D\x84\x9E";
  sensors::NetworkActivityItem wifi;
  wifi.is_default = true;
  wifi.gateway_ip = "192.168.1.1";
  wifi.gateway_mac = "aa:bb:cc:dd:ee:ff";
  wifi.subnets = {"192.168.1.0/24", "fd00::/64"};
  wifi.ssids = {"Café " + awkward};
  wifi.bssids = {"aa:bb:cc:dd:ee:01"};
  sensors::NetworkActivityItem bare;
  const sensors::MonitorActivityItem full{awkward, "0xA0", "Dell \"U\"", "DEL", 12, 2021};
  const sensors::MonitorActivityItem minimal{"SER", "0x01", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const sensors::MonitorActivityItem broken{"bad \xFF\xFE byte", "\xC3", "\xE2\x80", std::nullopt, 0, 0};

  struct Case {
    std::vector<ActivityKind> kinds;
    std::vector<sensors::NetworkActivityItem> networks;
    std::vector<sensors::MonitorActivityItem> monitors;
    std::optional<ActivityStatus> status;  // none: left queued
    std::chrono::nanoseconds step;         // clock moves by it after the entry
  };
  const Case cases[] = {
      {{ActivityKind::NetworkChanged, ActivityKind::MonitorChanged},
       {wifi, bare},
       {full, minimal},
       ActivityStatus::sent(),
       250ms},
      {{}, {}, {}, ActivityStatus::failed("Backend returned 503 Service Unavailable"), 1500us},
      {{ActivityKind::MonitorChanged}, {}, {minimal}, ActivityStatus::failed(awkward), 100ns},
      {{ActivityKind::NetworkChanged}, {bare}, {broken}, ActivityStatus::failed("\xFF"), 10s},
      {{ActivityKind::MonitorChanged, ActivityKind::NetworkChanged}, {wifi}, {}, std::nullopt, 1ns},
  };
  base::ManualClock clock;
  ActivityLog log(clock);
  std::vector<std::pair<std::vector<sensors::NetworkActivityItem>, std::vector<sensors::MonitorActivityItem>>> given;
  EXPECT_EQ(log.reply_text(), base::json::write(reply_tree({}, given)));
  for (const auto& c : cases) {
    auto r = log.record(c.kinds, c.networks, c.monitors);
    given.emplace_back(c.networks, c.monitors);
    clock.advance(c.step);
    if (c.status) log.set_status(r.id, *c.status);
  }
  const auto records = log.snapshot();
  ASSERT_EQ(records.size(), std::size(cases));
  const std::string text = log.reply_text();
  EXPECT_EQ(text, base::json::write(reply_tree(records, given)));
  EXPECT_TRUE(base::json::Json::accept(text));
  EXPECT_NE(text.find(R"("capturedAt":"2026-01-01T00:00:00.250Z")"), std::string::npos) << "fraction forms vary";
}

// --- Presence-detection log

BookingNotice booking(std::string id) {
  BookingDetails d;
  d.id = std::move(id);
  return BookingNoticeBooking{d};
}

TEST(PresenceDetectionLog, ComparesOnlyWithTheNewestEntryAndKeepsTen) {
  base::ManualClock clock;
  PresenceDetectionLog log(clock);
  const DetectedOffice x{"o-x", "X"};
  EXPECT_FALSE(log.record(NoNotice{}, std::nullopt));
  EXPECT_FALSE(log.record(Occupied{""}, std::nullopt));
  EXPECT_TRUE(log.record(booking("A"), x));
  EXPECT_FALSE(log.record(booking("A"), std::nullopt));
  EXPECT_TRUE(log.record(Occupied{"o-x"}, x));
  EXPECT_FALSE(log.record(NoNotice{}, DetectedOffice{"o-x", "renamed"}));
  EXPECT_TRUE(log.record(booking("A"), std::nullopt));
  EXPECT_EQ(log.snapshot().size(), 3u);
  EXPECT_EQ(
      base::json::write(log.to_json())
          .rfind(
              R"([{"id":0,"capturedAt":"2026-01-01T00:00:00Z","detection":{"type":"checkIn","booking":{"id":"A","uuid":"","startTime":"","endTime":"",)",
              0),
      0u);
  EXPECT_NE(
      base::json::write(log.to_json())
          .find(
              R"({"id":1,"capturedAt":"2026-01-01T00:00:00Z","detection":{"type":"office","office":{"uuid":"o-x","name":"X"}}})"),
      std::string::npos);

  log.clear();
  for (int i = 0; i < 11; ++i) EXPECT_TRUE(log.record(booking("b" + std::to_string(i)), std::nullopt));
  auto entries = log.snapshot();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries.front().id, 4u);  // 3 before the clear, then 11 with the first dropped
  EXPECT_EQ(entries.back().id, 13u);

  // A newest entry older than a day is pruned first, so the same detection is added again.
  clock.advance(86'400s);
  EXPECT_TRUE(log.record(booking("b10"), std::nullopt));
  EXPECT_EQ(log.snapshot().size(), 1u);
}

// --- Detected office and booking notifications

TEST(DetectedOffice, AnnouncesOnlyChangesAndIsClearedAtEveryChangeOfSession) {
  auto state = std::make_shared<DetectedOfficeState>();
  auto timeline = std::make_shared<Timeline>();
  DetectedOfficeEmitter emitter(state, timeline);
  Session session(true);
  DetectedOfficeResetTask reset(session.reader(), state, timeline, base::Waker{});

  EXPECT_EQ(base::json::write(state->to_json()), "null");
  emitter.set_detected_office(DetectedOffice{"o-1", "HQ"});
  emitter.set_detected_office(DetectedOffice{"o-1", "HQ"});
  emitter.set_detected_office(DetectedOffice{"o-1", "HQ \"North\""});
  emitter.set_detected_office(std::nullopt);
  emitter.set_detected_office(std::nullopt);
  emitter.set_detected_office(DetectedOffice{"o-2", "B"});
  EXPECT_EQ(reset.step().kind, base::Step::Kind::Idle);
  session.publish(true);
  EXPECT_EQ(reset.step().kind, base::Step::Kind::Progress);
  session.publish(false);
  EXPECT_EQ(reset.step().kind, base::Step::Kind::Progress);  // nothing stored: no event
  EXPECT_EQ(timeline->take(), (std::vector<std::string>{
                                  R"(detected-office-changed {"uuid":"o-1","name":"HQ"})",
                                  R"(detected-office-changed {"uuid":"o-1","name":"HQ \"North\""})",
                                  "detected-office-changed null",
                                  R"(detected-office-changed {"uuid":"o-2","name":"B"})",
                                  "detected-office-changed null",
                              }));
  session.tx = base::WatchSender<testing::TestAuth>(testing::TestAuth{});  // the owner goes away
  EXPECT_EQ(reset.step().kind, base::Step::Kind::Finished);
}

TEST(BookingNotifier, NotifiesEachBookingAndOccupiedOfficeOncePerSession) {
  auto timeline = std::make_shared<Timeline>();
  auto notified = std::make_shared<NotifiedBookings>();
  std::vector<std::string> errors;
  BookingNotifier notifier(timeline, notified, [&](const std::string& line) { errors.push_back(line); });
  Session session(true);
  BookingResetTask reset(session.reader(), notified, base::Waker{});

  BookingDetails d{"b-1", "u", "s", "e", "<HQ & Co>", "Floor 2", "z", "Desk 7", false};
  const DetectedOffice x{"o-x", "X"};
  auto notify = [&](std::optional<BookingStatus> status, std::optional<DetectedOffice> office) {
    notifier.notify(booking_notice_from_status(status, office));
  };
  notify(Booked{d}, x);
  notify(NewBookingCreated{d}, x);  // same id: same key
  notify(DeskOccupied{}, x);
  notify(DeskOccupied{}, DetectedOffice{"o-y", "Y"});
  notify(DeskOccupied{}, std::nullopt);
  notify(DeskOccupied{}, std::nullopt);
  notify(std::nullopt, x);
  EXPECT_EQ(timeline->take(), (std::vector<std::string>{
                                  "notify Desk 7 - Floor 2 | Desk booked and checked in at <HQ & Co>.",
                                  "notify This desk is already booked | Check the availability in the Web app",
                                  "notify This desk is already booked | Check the availability in the Web app",
                                  "notify This desk is already booked | Check the availability in the Web app",
                              }));

  // A failure is reported once on the error stream; the key stays, so no second try.
  session.publish(true);
  (void)reset.step();
  timeline->notify_error = "no notification server";
  notify(Booked{d}, std::nullopt);
  notify(Booked{d}, std::nullopt);
  EXPECT_EQ(timeline->take().size(), 1u);
  EXPECT_EQ(errors, std::vector<std::string>{"Booking notification failed: no notification server"});
}

}  // namespace
}  // namespace varn::activity
