#include "base/os/os_error.hpp"

#include <gtest/gtest.h>

namespace base::os {
namespace {

TEST(OsErrorText, WritesWin32CodesInDecimalAfterTheTrimmedMessage) {
  const struct {
    std::string_view message;
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {"The system cannot find the file specified.\r\n", 2, "The system cannot find the file specified. (os error 2)"},
      {"Access is denied. \r\n", 5, "Access is denied. (os error 5)"},
      {"More data is available.", 234, "More data is available. (os error 234)"},
      {"", 1168, "os error 1168"},
      {"\r\n", 4294967295u, "os error 4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_os_error(c.message, c.code), c.text);
}

TEST(OsErrorText, WritesHresultsAsEightUpperCaseHexDigits) {
  const struct {
    std::string_view message;
    std::int32_t hresult;
    const char* text;
  } cases[] = {
      {"Unspecified error\r\n", static_cast<std::int32_t>(0x80004005), "Unspecified error (0x80004005)"},
      {"Invalid window handle.\r\n", static_cast<std::int32_t>(0x80070578), "Invalid window handle. (0x80070578)"},
      {"", static_cast<std::int32_t>(0x8000ffff), "0x8000FFFF"},
      {"", 1, "0x00000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_hresult(c.message, c.hresult), c.text);
}

TEST(OsErrorText, KeepsLineBreaksInsideAMessage) {
  EXPECT_EQ(trim_system_message("first line\r\nsecond line\r\n"), "first line\r\nsecond line");
  EXPECT_EQ(trim_system_message(" \r\n\t"), "");
}

}  // namespace
}  // namespace base::os
