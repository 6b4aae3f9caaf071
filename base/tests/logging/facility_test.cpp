#include "base/logging/log.hpp"
#include "base/logging/page.hpp"
#include "base/logging/service.hpp"
#include "base/tests/logging/default_outputs.hpp"

#include "base/tests/logging/log_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace base::log {
namespace {

using test::example_time;
using test::file_names;
using test::FlakyFileSystem;
using test::lines_of;
using test::ManualTime;
using test::read_file;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct SeenRecord {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const SeenRecord&) const = default;
};

class LoggingFacilityTest : public ::testing::Test {
 protected:
  void TearDown() override { test::reset_to_default(); }

  void configure_at(LevelFilter level, std::shared_ptr<LogFileSystem> fs = native_log_file_system()) {
    LogConfig config;
    config.log_dir = dir_.path();
    config.file_stem = "plovanti-varn";
    config.max_level = level;
    auto configured = configure(config, std::move(fs), time_.source());
    ASSERT_TRUE(configured.ok()) << configured.error();
  }
  std::string log_text() const { return read_file(dir_.path() / "plovanti-varn.log"); }
  void record_page_lines() {
    add_sink([this](Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(seen_mutex_);
      seen_.push_back({level, std::string(target), std::string(message)});
    });
  }

  TempDir dir_;
  ManualTime time_{example_time()};
  std::mutex seen_mutex_;
  std::vector<SeenRecord> seen_;
};

TEST_F(LoggingFacilityTest, BeforeConfigurationInfoAndAboveGoToStderr) {
  ::testing::internal::CaptureStderr();
  info("korvel_app_lib", "early {}", 1);
  debug("korvel_app_lib", "hidden");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("][INFO][korvel_app_lib] early 1\n"));
  EXPECT_THAT(err, Not(HasSubstr("hidden")));
}

TEST_F(LoggingFacilityTest, FileGetsFormattedRecordsThatPassTheLevel) {
  configure_at(LevelFilter::Debug);
  error("korvel_app_lib::tray", "Failed to create window: {}", "boom");
  time_.advance(std::chrono::seconds(1));
  debug("korvel_app_lib::sensors::manager", "[monitor] {} displays", 2);
  trace("korvel_app_lib::sensors::manager", "not written");
  EXPECT_EQ(log_text(),
            "[2026-03-05][08:04:09][ERROR][korvel_app_lib::tray] Failed to create window: boom\n"
            "[2026-03-05][08:04:10][DEBUG][korvel_app_lib::sensors::manager] [monitor] 2 displays\n");
  EXPECT_EQ(max_level(), LevelFilter::Debug);
}

TEST_F(LoggingFacilityTest, OffWritesNoLineAnywhere) {
  configure_at(LevelFilter::Off);
  record_page_lines();
  ::testing::internal::CaptureStderr();
  error("korvel_app_lib", "not even errors");
  write(Level::Error, "korvel_app_lib", "nor direct writes");
  EXPECT_TRUE(write_page_log_record(5, "nor the page", "x").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log_text(), "");
  EXPECT_THAT(seen_, IsEmpty());
}

TEST_F(LoggingFacilityTest, AddedSinkGetsEveryPassingRecordAfterTheFile) {
  configure_at(LevelFilter::Info);
  record_page_lines();
  warn("korvel_app_lib::tray", "w{}", 1);
  debug("korvel_app_lib::tray", "dropped");
  EXPECT_THAT(seen_, ElementsAre(SeenRecord{Level::Warn, "korvel_app_lib::tray", "w1"}));
  EXPECT_EQ(log_text(), "[2026-03-05][08:04:09][WARN][korvel_app_lib::tray] w1\n");
}

TEST_F(LoggingFacilityTest, PageLinesAreWrittenUnderTheWebviewTarget) {
  configure_at(LevelFilter::Info);
  EXPECT_TRUE(write_page_log_record(3, "with location", "main@http://korvel.localhost/main-SKPOOEFF.js:1:2").ok());
  EXPECT_TRUE(write_page_log_record(5, "ERROR Error: x", std::nullopt).ok());
  EXPECT_TRUE(write_page_log_record(2, "debug from the page", std::nullopt).ok());  // below info
  info("korvel_app_lib::tray", "own record");
  const auto refused = write_page_log_record(6, "bad", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("invalid log level 6"));
  EXPECT_EQ(log_text(),
            "[2026-03-05][08:04:09][INFO][webview:main@http://korvel.localhost/main-SKPOOEFF.js:1:2] with location\n"
            "[2026-03-05][08:04:09][ERROR][webview] ERROR Error: x\n"
            "[2026-03-05][08:04:09][INFO][korvel_app_lib::tray] own record\n");
}

TEST(PageLevels, NumbersRunFromTraceToError) {
  const std::pair<Level, int> table[] = {
      {Level::Trace, 1}, {Level::Debug, 2}, {Level::Info, 3}, {Level::Warn, 4}, {Level::Error, 5}};
  for (const auto& [level, number] : table) {
    EXPECT_EQ(page_level(level), number);
    EXPECT_EQ(level_from_page(number), level);
  }
  for (std::int64_t outside : {0LL, 6LL, -1LL, 1LL << 40}) EXPECT_EQ(level_from_page(outside), std::nullopt) << outside;
  EXPECT_EQ(page_log_target(std::nullopt), "webview");
  EXPECT_EQ(page_log_target("f@a.js:1:2"), "webview:f@a.js:1:2");
}

TEST_F(LoggingFacilityTest, RecordThatCannotBeWrittenIsReportedOnStderr) {
  auto fs = std::make_shared<FlakyFileSystem>();
  configure_at(LevelFilter::Info, fs);
  fs->appends_fail = true;
  ::testing::internal::CaptureStderr();
  error("korvel_app_lib", "lost {}", 7);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[2026-03-05][08:04:09][ERROR][korvel_app_lib] lost 7"));
  EXPECT_THAT(err, HasSubstr("No space left on device"));
  fs->appends_fail = false;
  info("korvel_app_lib", "carries on");
  EXPECT_EQ(log_text(), "[2026-03-05][08:04:09][INFO][korvel_app_lib] carries on\n");
}

TEST_F(LoggingFacilityTest, SinkThatLogsItselfSendsThatRecordToStderrInsteadOfHanging) {
  configure_at(LevelFilter::Info);
  add_sink([](Level, std::string_view, std::string_view message) {
    if (message == "outer") info("korvel::log", "inner");
  });
  ::testing::internal::CaptureStderr();
  info("korvel_app_lib", "outer");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[INFO][korvel::log] inner\n"));
  EXPECT_EQ(log_text(), "[2026-03-05][08:04:09][INFO][korvel_app_lib] outer\n");
}

TEST_F(LoggingFacilityTest, FailedConfigurationKeepsTheCurrentOutputs) {
  configure_at(LevelFilter::Info);
  LogConfig bad;
  bad.log_dir = dir_.path() / "plovanti-varn.log" / "logs";
  bad.file_stem = "plovanti-varn";
  bad.max_level = LevelFilter::Off;
  EXPECT_FALSE(configure(bad, native_log_file_system(), time_.source()).ok());
  info("korvel_app_lib", "still here");
  EXPECT_EQ(log_text(), "[2026-03-05][08:04:09][INFO][korvel_app_lib] still here\n");
}

TEST_F(LoggingFacilityTest, LinesFromManyThreadsNeverInterleaveAcrossRotations) {
  LogConfig config;
  config.log_dir = dir_.path();
  config.file_stem = "plovanti-varn";
  config.max_file_size = 16 * 1024;
  config.rotated_files_kept = 1000;
  // Every reading of the clock is a new second, so each rotation gets a name of its own.
  auto tick = std::make_shared<std::atomic<int>>(0);
  auto now = [tick] { return example_time() + std::chrono::seconds(tick->fetch_add(1)); };
  ASSERT_TRUE(configure(config, native_log_file_system(), now).ok());
  record_page_lines();

  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i)
        info("korvel_app_lib::thread", "thread {} record {} {}", t, i, std::string(40, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();

  const std::regex line(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[korvel_app_lib::thread\] thread (\d) record (\d+) x{40})");
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kRecords, false));
  int total = 0;
  int files = 0;
  for (const auto& name : file_names(dir_.path())) {
    ++files;
    const std::string text = read_file(dir_.path() / name);
    EXPECT_LE(text.size(), config.max_file_size) << name;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << name;
    for (const auto& l : lines_of(text)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << name << ": " << l;
      seen[std::stoi(m[1])][std::stoi(m[2])] = true;
      ++total;
    }
  }
  EXPECT_EQ(total, kThreads * kRecords);
  EXPECT_GT(files, 10);
  for (const auto& per_thread : seen) EXPECT_EQ(std::count(per_thread.begin(), per_thread.end(), false), 0);
  EXPECT_EQ(seen_.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace base::log
