/*
 * Exercises the program's command dispatcher on the headless backend. Each test calls commands
 * through the fake main page and compares every reply's ok flag and value. Most tests first seed a
 * managed state object through the app handle, such as the activity log, the detected office, or
 * the network or monitor cache. They then check that the matching command answers with exactly
 * what that state's own writer produces. Commands answered by a worker task are awaited with
 * await_reply. On non-Windows builds, open_logs runs against a temporary XDG_STATE_HOME that a
 * fixture sets up and restores around each test.
 */
#include "app_fixture.hpp"

#include <gtest/gtest.h>

#include "activity/activity_log.hpp"
#include "activity/detected_office.hpp"
#include "app/commands.hpp"
#include "sensors/cache.hpp"
#include "sensors/monitor/monitor_json.hpp"
#include "sensors/network/network_json.hpp"

#include <korvel/errors.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace varn {
namespace {

using korvel::Json;

// Names are matched byte for byte: a change of case, a trailing space, an extra letter or the
// empty name each gets the not-found answer. That answer embeds the name exactly as given, so
// "get_monitor_info " produces two spaces before "not found".
TEST(DispatcherTest, TwelveCommandsMatchedExactly) {
  EXPECT_EQ(command_names().size(), 12u);
  testing::ProgramOnHeadless p;
  auto& page = p.page();
  struct Case {
    const char* cmd;
    Json args;
    bool ok;
    Json answer;
  };
  // On a freshly started program the log and detections answer empty arrays and the detected
  // office answers null. The two sensor commands fail with "Not initialized" while nothing is
  // stored in their caches; the later tests store first and get ok.
  const Case cases[] = {
      {"get_detected_office", Json::object(), true, nullptr},
      {"get_activity_log", Json::object(), true, Json::array()},
      {"get_presence_detections", Json::object(), true, Json::array()},
      {"get_monitor_info", Json::object(), false, "Not initialized"},
      {"get_network_info", Json::object(), false, "Not initialized"},
      {"Get_monitor_info", Json::object(), false, "Command Get_monitor_info not found"},
      {"get_monitor_info ", Json::object(), false, "Command get_monitor_info  not found"},
      {"get_monitor_infos", Json::object(), false, "Command get_monitor_infos not found"},
      {"", Json::object(), false, "Command  not found"},
  };
  for (const auto& c : cases) {
    auto r = page.call(c.cmd, c.args);
    // A missing reply means the call was never answered, and the field checks below would read
    // from an empty optional.
    ASSERT_TRUE(r) << c.cmd;
    EXPECT_EQ(r->ok, c.ok) << c.cmd;
    EXPECT_EQ(r->value, c.answer) << c.cmd;
  }
  // One failed entry is recorded and its status set. The command's JSON must then print to the
  // same text the log writes with reply_text, so the command and the log cannot disagree about an
  // entry.
  auto log = p.handle.state<activity::ActivityLog>();
  log->set_status(log->record({activity::ActivityKind::MonitorChanged}, {},
                              {{"S\xE2\x80\xA8", "0x1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}})
                      .id,
                  activity::ActivityStatus::failed("Backend returned 503 Service Unavailable"));
  auto entries = page.call("get_activity_log");
  ASSERT_TRUE(entries && entries->ok);
  ASSERT_EQ(entries->value.size(), 1u);
  EXPECT_EQ(korvel::to_json_text(entries->value), log->reply_text());
  // Setting the detected office turns the earlier null answer into an object with uuid and name.
  p.handle.state<activity::DetectedOfficeState>()->set(activity::DetectedOffice{"u-1", "HQ"});
  EXPECT_EQ(page.call("get_detected_office")->value, (Json{{"uuid", "u-1"}, {"name", "HQ"}}));
}

// The reply's text must equal write_network_info of the same struct, error text and empty
// optionals included, so the command answers the cached picture without reshaping it.
TEST(DispatcherTest, GetNetworkInfoAnswersTheCachedPicture) {
  testing::ProgramOnHeadless p;
  sensors::NetworkInfo info;
  info.connected = true;
  info.connections.push_back(
      {"eth0", "ethernet", true, false, "10.0.0.1", std::nullopt, {"10.0.0.0/24"}, std::nullopt, std::nullopt});
  info.error = "Could not resolve gateway hardware address for 10.0.0.1";
  (void)p.handle.state<sensors::NetworkCache>()->store(info);
  auto r = p.page().call("get_network_info", Json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(korvel::to_json_text(r->value), sensors::write_network_info(info));
}

// Same check for monitors: the cached list must come back exactly as write_monitor_list writes it.
TEST(DispatcherTest, GetMonitorInfoAnswersTheCachedList) {
  testing::ProgramOnHeadless p;
  sensors::MonitorInfo monitor;
  monitor.device_name = "\\\\.\\DISPLAY1\\Monitor0";
  monitor.manufacturer = "LG (GSM)";
  monitor.manufacturer_id = "GSM";
  monitor.product_code = "5B7F";
  monitor.serial_number = "SN-1";
  monitor.manufacture_week = 12;
  monitor.manufacture_year = 2021;
  (void)p.handle.state<sensors::MonitorCache>()->store(std::vector<sensors::MonitorInfo>{monitor});
  auto r = p.page().call("get_monitor_info", Json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(korvel::to_json_text(r->value), sensors::write_monitor_list({monitor}));
}

// start_oauth is answered from a task, so each call goes through invoke and await_reply. A missing
// provider and a non-text value, a number or null alike, give the framework's invalid_argument
// text.
TEST(DispatcherTest, StartOauthTakesAProviderTextInItsTask) {
  testing::ProgramOnHeadless p;
  auto& page = p.page();
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(), korvel::invalid_argument("start_oauth", "provider", "missing")},
      {{{"provider", 5}}, korvel::invalid_argument("start_oauth", "provider", "expected a text")},
      {{{"provider", nullptr}}, korvel::invalid_argument("start_oauth", "provider", "expected a text")},
  };
  for (const auto& c : cases) {
    auto r = p.await_reply(page, page.invoke("start_oauth", c.args));
    ASSERT_TRUE(r) << c.args;
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->value, c.error);
  }
  // The backend records every target it was asked to open; a bad call must leave that record
  // empty.
  EXPECT_TRUE(p.backend->opened().empty());  // no browser for a bad call
}

// Only the command handler is installed and no state is registered. Each state-reading command
// then answers with state_not_managed, naming the command and the argument "state".
TEST(DispatcherTest, MissingStateIsNamedWithArgumentAndCommand) {
  // A program whose state was never registered answers with the framework's text.
  auto backend = std::make_shared<korvel::HeadlessBackend>();
  korvel::Builder b;
  b.invoke_handler(command_handler(base::TaskRuntime::global())).backend(backend);
  auto app = b.build(config::build_app_context(korvel::AssetTable{}));
  ASSERT_TRUE(app);
  auto& page = backend->page("main");
  // The window labelled main is built over the page fetched above before any command is sent to
  // it.
  ASSERT_TRUE(korvel::WebviewWindowBuilder(app->handle(), "main", "index.html").build());
  EXPECT_EQ(page.call("get_activity_log")->value, korvel::state_not_managed("get_activity_log", "state"));
  EXPECT_EQ(page.call("get_monitor_info")->value, korvel::state_not_managed("get_monitor_info", "state"));
}

#ifndef _WIN32
// The folder comes from the XDG variables on Linux.
class OpenLogsTest : public ::testing::Test {
 protected:
  // Each test gets its own folder under the temp directory, named with the process id and emptied
  // first. The previous XDG_STATE_HOME is kept so that TearDown can put it back.
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("varn-open-logs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    const char* old = std::getenv("XDG_STATE_HOME");
    if (old) saved_ = old;
  }
  // setenv changes the whole process, so the variable is restored or unset. Otherwise later tests
  // would resolve their log folder inside a deleted temp tree.
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
  // Empty when the variable was unset at the start; TearDown then unsets it instead of setting an
  // empty value.
  std::optional<std::string> saved_;
};

// The log folder is XDG_STATE_HOME, then the app id, then logs. The first call creates it and the
// second finds it already there. Both answer null and ask the backend to open it, recorded as
// "path:" plus the folder.
TEST_F(OpenLogsTest, CreatesTheMissingFolderAndOpensIt) {
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  testing::ProgramOnHeadless p;
  auto& page = p.page();
  const auto logs = root_ / "state" / "com.plovanti.client" / "logs";
  for (int i = 0; i < 2; ++i) {  // an existing folder is no failure
    auto r = page.call("open_logs");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok) << r->value;
    EXPECT_EQ(r->value, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(logs));
  }
  EXPECT_EQ(p.backend->opened(), (std::vector<std::string>{"path:" + logs.string(), "path:" + logs.string()}));
}

// The state home points at a plain file, so the folder cannot be created beneath it. The answer
// carries the OS error text ending in its number, and nothing is opened.
TEST_F(OpenLogsTest, FailuresAnswerWithTheirText) {
  std::ofstream(root_ / "file") << "x";
  ::setenv("XDG_STATE_HOME", (root_ / "file").c_str(), 1);
  testing::ProgramOnHeadless p;
  auto& page = p.page();
  auto r = page.call("open_logs");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_TRUE(r->value.get<std::string>().ends_with(" (os error 20)")) << r->value;
  EXPECT_TRUE(p.backend->opened().empty());

  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  // With a usable folder, a failure of the backend's open_path reaches the page as its bare text.
  p.backend->fail("open_path", "no file manager");
  r = page.call("open_logs");
  EXPECT_EQ(r->value, "no file manager");
}
#endif

}  // namespace
}  // namespace varn
