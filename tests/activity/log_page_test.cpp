// "get_activity_log" through the framework to a page that keeps its answers as the page's bridge
// does: the list a page builds from an answer of changes is the list a full read gives.
#include "activity/activity_log.hpp"
#include "activity/app_ports.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace varn::activity {
namespace {

using namespace std::chrono_literals;

// Hands every message to the page, keeping the last one as it was sent.
class SeeingBackend : public korvel::HeadlessBackend {
 public:
  void send_to_page(std::string_view label, std::string message) override {
    last = korvel::Json::parse(message);
    HeadlessBackend::send_to_page(label, std::move(message));
  }
  korvel::Json last;
};

TEST(ActivityLogPage, AListBuiltFromChangesIsTheListAFullReadGives) {
  base::ManualClock clock;
  auto log = std::make_shared<ActivityLog>(clock);
  auto backend = std::make_shared<SeeingBackend>();
  korvel::Builder builder;
  builder.invoke_handler([log](korvel::Invocation& call) {
    if (call.name() != "get_activity_log") return false;
    get_activity_log_command(call, *log);
    return true;
  });
  auto app = builder.backend(backend).build(korvel::testing::test_context());
  ASSERT_TRUE(app);
  ASSERT_TRUE(korvel::WebviewWindowBuilder(app->handle(), "main", "index.html").build());
  korvel::FakePage& page = backend->page("main");
  auto read = [&] {
    auto reply = page.call("get_activity_log");
    EXPECT_TRUE(reply && reply->ok);
    return reply ? reply->value : korvel::Json();
  };
  auto full = [&] { return korvel::Json::parse(log->reply_text()); };

  sensors::NetworkActivityItem wifi;
  wifi.gateway_mac = "3c:a6:2f:12:34:56";
  wifi.ssids = {"Office-WLAN-5G"};
  wifi.subnets = {"192.168.178.0/24"};
  auto upload = [&] {
    auto r = log->record({ActivityKind::NetworkChanged}, {wifi}, {});
    clock.advance(10s);
    return r.id;
  };
  for (int i = 0; i < 400; ++i) log->set_status(upload(), ActivityStatus::sent());
  EXPECT_EQ(read(), full());
  ASSERT_TRUE(backend->last.contains("key")) << "a day's log is kept";
  EXPECT_TRUE(backend->last.contains("value"));

  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t fresh;
  };
  std::uint64_t queued = 0;
  const Step steps[] = {
      {"an upload queued, the oldest pruned",
       [&] {
         clock.advance(86'400s - 4000s + 15s);  // the two oldest are a day old
         queued = upload();
       },
       1},
      {"the upload sent", [&] { log->set_status(queued, ActivityStatus::sent()); }, 1},
      {"an older one failed", [&] { log->set_status(100, ActivityStatus::failed("Unauthorized")); }, 1},
      {"nothing changed", [] {}, 0},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(read(), full()) << step.what;
    ASSERT_TRUE(backend->last.contains("runs")) << step.what;
    EXPECT_EQ(backend->last["fresh"].size(), step.fresh) << step.what;
  }
  EXPECT_LT(full().size(), 400u) << "the step that prunes pruned";

  // A new page holds nothing of the old one's answers: the whole list again.
  backend->host()->on_page_loaded("main");
  EXPECT_EQ(read(), full());
  EXPECT_TRUE(backend->last.contains("value"));
  // A small list goes without a key, so the next read is whole too.
  log->clear();
  upload();
  EXPECT_EQ(read(), full());
  EXPECT_FALSE(backend->last.contains("key"));
  upload();
  EXPECT_EQ(read(), full());
  EXPECT_TRUE(backend->last.contains("value"));
}

}  // namespace
}  // namespace varn::activity
