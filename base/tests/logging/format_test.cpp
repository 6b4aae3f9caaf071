#include "base/logging/format.hpp"

#include "base/tests/logging/log_test_support.hpp"

#include <gtest/gtest.h>

namespace base::log {
namespace {

using test::example_time;

TEST(LogLineFormat, MatchesTheDocumentedExampleInUtc) {
  EXPECT_EQ(format_log_line(example_time(), Level::Info, "korvel_app_lib::tray", "Tray ready"),
            "[2026-03-05][08:04:09][INFO][korvel_app_lib::tray] Tray ready\n");
}

TEST(LogLineFormat, WritesEveryLevelInCapitalsAndDropsSubSeconds) {
  const auto t = example_time() + std::chrono::milliseconds(999);
  const std::pair<Level, const char*> cases[] = {{Level::Error, "ERROR"},
                                                 {Level::Warn, "WARN"},
                                                 {Level::Info, "INFO"},
                                                 {Level::Debug, "DEBUG"},
                                                 {Level::Trace, "TRACE"}};
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(format_log_line(t, level, "t", ""), std::string("[2026-03-05][08:04:09][") + name + "][t] \n");
  }
}

TEST(LogLineFormat, PadsFieldsAtTheEdgesOfTheDay) {
  using namespace std::chrono;
  const SystemTime midnight = sys_days{year{2027} / January / 1};
  EXPECT_EQ(format_log_line(midnight, Level::Warn, "a::b", "m"), "[2027-01-01][00:00:00][WARN][a::b] m\n");
  EXPECT_EQ(format_log_line(midnight - seconds{1}, Level::Warn, "", "m"), "[2026-12-31][23:59:59][WARN][] m\n");
}

TEST(RotatedFileName, UsesUtcDateAndTimeWithHyphens) {
  EXPECT_EQ(rotated_log_file_name("plovanti-varn", example_time()), "plovanti-varn_2026-03-05_08-04-09.log");
}

}  // namespace
}  // namespace base::log
