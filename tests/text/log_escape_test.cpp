#include "text/log_escape.hpp"

#include <gtest/gtest.h>

namespace varn::text {
namespace {

TEST(LogEscape, ControlCharactersCannotBreakTheLine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text, caf\xc3\xa9", "plain text, caf\xc3\xa9"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("\0", 1), "\\x00"},
      {"\x7f", "\\x7f"},
      {"\xc2\x85", "\\u{85}"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9", "x\\u{2028}y\\u{2029}"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
      {"C:\\Users\\a", "C:\\Users\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_log(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace varn::text
