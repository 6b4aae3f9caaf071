#include "base/logging/config.hpp"

#include "base/tests/logging/log_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace base::log {
namespace {

TEST(LogLevelVariable, ParsesLevelNamesIgnoringAsciiCaseAndTrimmingNothing) {
  struct Case {
    std::optional<std::string> value;
    LevelFilter expected;
  };
  const Case cases[] = {
      {std::nullopt, LevelFilter::Info},
      {"off", LevelFilter::Off},
      {"OFF", LevelFilter::Off},
      {"error", LevelFilter::Error},
      {"Warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},
      {"DEBUG", LevelFilter::Debug},
      {"Debug", LevelFilter::Debug},
      {"tRaCe", LevelFilter::Trace},
      {" debug", LevelFilter::Info},
      {"debug ", LevelFilter::Info},
      {"debug\n", LevelFilter::Info},
      {"verbose", LevelFilter::Info},
      {"warning", LevelFilter::Info},
      {"", LevelFilter::Info},
      {"de\xff"
       "bug",
       LevelFilter::Info},                              // not UTF-8
      {"\xc4\xb0nfo", LevelFilter::Info},               // only ASCII letters fold
      {std::string("debug\0x", 7), LevelFilter::Info},  // no prefix match
  };
  for (const auto& c : cases) {
    const auto got = c.value ? parse_log_level(std::string_view(*c.value)) : parse_log_level(std::nullopt);
    EXPECT_EQ(got, c.expected) << (c.value ? "'" + *c.value + "'" : std::string("unset"));
  }
}

TEST(LogLevelVariable, FilterLetsThroughItsLevelAndMoreSevereOnes) {
  EXPECT_FALSE(passes(LevelFilter::Off, Level::Error));
  EXPECT_TRUE(passes(LevelFilter::Error, Level::Error));
  EXPECT_FALSE(passes(LevelFilter::Error, Level::Warn));
  EXPECT_TRUE(passes(LevelFilter::Info, Level::Warn));
  EXPECT_TRUE(passes(LevelFilter::Info, Level::Info));
  EXPECT_FALSE(passes(LevelFilter::Info, Level::Debug));
  EXPECT_TRUE(passes(LevelFilter::Trace, Level::Trace));
}

TEST(LogLevelVariable, ConfigFromEnvironmentReadsTheVariable) {
  test::set_environment("PLOVANTI_LOG", "Trace");
  EXPECT_EQ(log_config_from_environment("/x", "app", "PLOVANTI_LOG").max_level, LevelFilter::Trace);
  test::set_environment("PLOVANTI_LOG", " trace");
  EXPECT_EQ(log_config_from_environment("/x", "app", "PLOVANTI_LOG").max_level, LevelFilter::Info);
  test::set_environment("PLOVANTI_LOG", std::nullopt);
  const LogConfig config = log_config_from_environment("/x", "app", "PLOVANTI_LOG");
  EXPECT_EQ(config.max_level, LevelFilter::Info);
  EXPECT_EQ(config.log_dir, "/x");
  EXPECT_EQ(config.file_stem, "app");
  EXPECT_EQ(config.max_file_size, 5'242'880u);
  EXPECT_EQ(config.rotated_files_kept, 5u);
}

}  // namespace
}  // namespace base::log
