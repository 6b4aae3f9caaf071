#include "sensors/app_ports.hpp"

#include "sensors/monitor/monitor_json.hpp"
#include "sensors/monitor/sensor.hpp"
#include "sensors/sensor_change_sender.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace varn::sensors {

using base::err;
using base::Result;

namespace {

MonitorInfo dell() {
  MonitorInfo info;
  info.device_id = "\\\\?\\DISPLAY#DEL4321#1#{g}";
  info.manufacturer_id = "DEL";
  info.product_code = "4321";
  info.serial_number = "00000001";
  return info;
}

korvel::Builder with_monitor_command() {
  korvel::Builder builder;
  builder.invoke_handler([](korvel::Invocation& invocation) {
    if (invocation.name() != "get_monitor_info") return false;
    // As the dispatcher routes it: the cache taken as `state`, then the command.
    auto cache = invocation.state_arg<MonitorCache>("state");
    if (!cache) return invocation.resolver().reject(cache.error()), true;
    get_monitor_info_command(invocation, **cache);
    return true;
  });
  return builder;
}

struct App {
  korvel::testing::TestApp app{with_monitor_command()};
  explicit App(bool with_sender, bool with_cache = true) {
    if (with_cache) app.handle.manage(std::make_shared<MonitorCache>());
    app.handle.manage(std::make_shared<NetworkCache>());
    auto [tx, rx] = base::Channel<SensorEvent>::create();
    receiver.emplace(std::move(rx));
    if (with_sender) {
      sender = std::make_shared<SensorChangeSender>(SensorChangeSender{std::move(tx)});
      app.handle.manage(sender);
    }
  }
  // The host as setup makes it, over this program's caches and sender.
  AppSensorHost host() {
    return AppSensorHost(app.handle, {app.handle.state<MonitorCache>(), app.handle.state<NetworkCache>(), sender});
  }
  std::shared_ptr<SensorChangeSender> sender;
  std::optional<base::ChannelReceiver<SensorEvent>> receiver;
};

TEST(AppSensorHost, RefreshReachesCachePageAndPipeline) {
  App t(true);
  auto& page = t.app.main_page();
  page.listen("monitors-updated");
  AppSensorHost host = t.host();
  MonitorInfo unknown;
  const std::vector<MonitorInfo> list{dell(), unknown};
  refresh_and_emit(
      host, [&] { return Result<std::vector<MonitorInfo>>(list); }, "startup");
  refresh_and_emit(
      host, [&] { return Result<std::vector<MonitorInfo>>(list); }, "callback");  // unchanged
  t.app.backend->pump();

  const auto events = page.events("monitors-updated");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].payload.is_array());
  EXPECT_EQ(events[0].payload.size(), 2u);
  EXPECT_EQ(events[0].payload[0]["serialNumber"], "00000001");
  EXPECT_EQ(events[0].payload[1]["unrecognized"], true);

  auto sent = t.receiver->try_recv();
  ASSERT_TRUE(sent.has_value());
  const auto& items = std::get<MonitorListEvent>(*sent).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].serial_number, "00000001");
  EXPECT_FALSE(t.receiver->try_recv().has_value());

  auto reply = monitor_info_reply(*t.app.handle.state<MonitorCache>());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, events[0].payload);  // the command answers what the page was sent
}

TEST(AppSensorHost, WithoutSenderOrReceiverTheRefreshStillReachesThePage) {
  for (bool with_sender : {false, true}) {
    SCOPED_TRACE(with_sender);
    App t(with_sender);
    t.receiver.reset();  // the pipeline is gone
    auto& page = t.app.main_page();
    page.listen("monitors-error");
    AppSensorHost host = t.host();
    refresh_and_emit(
        host, [] { return Result<std::vector<MonitorInfo>>(err("no displays")); }, "startup");
    t.app.backend->pump();
    const auto events = page.events("monitors-error");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "no displays");
    auto reply = monitor_info_reply(*t.app.handle.state<MonitorCache>());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "no displays");
  }
}

TEST(AppSensorHost, AnUnparsablePayloadIsDroppedNotSentAsText) {
  App t(true);
  auto& page = t.app.main_page();
  page.listen("network-updated");
  AppSensorHost host = t.host();
  host.emit("network-updated", "{\"connected\":");
  host.emit("network-updated", "not json");
  host.emit("network-updated", "{\"connected\":true}");
  t.app.backend->pump();
  const auto events = page.events("network-updated");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, korvel::Json::parse("{\"connected\":true}"));
}

TEST(GetMonitorInfoCommand, AnswersFromTheCache) {
  App t(true);
  auto& page = t.app.main_page();
  auto before = page.call("get_monitor_info");
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(before->ok);
  EXPECT_EQ(before->value, "Not initialized");

  AppSensorHost host = t.host();
  refresh_and_emit(
      host, [] { return Result<std::vector<MonitorInfo>>(std::vector<MonitorInfo>{dell()}); }, "startup");
  auto after = page.call("get_monitor_info");
  ASSERT_TRUE(after.has_value());
  ASSERT_TRUE(after->ok);
  ASSERT_TRUE(after->value.is_array());
  EXPECT_EQ(after->value[0]["productCode"], "4321");
  EXPECT_EQ(after->value[0].size(), 13u);
}

TEST(GetMonitorInfoCommand, MissingCacheGivesTheFrameworkText) {
  App t(true, false);
  auto reply = t.app.main_page().call("get_monitor_info");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  ASSERT_TRUE(reply->value.is_string());
  EXPECT_NE(reply->value.get<std::string>().find("get_monitor_info"), std::string::npos) << reply->value;
}

}  // namespace
}  // namespace varn::sensors
