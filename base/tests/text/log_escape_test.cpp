#include "base/text/log_escape.hpp"

#include <gtest/gtest.h>

namespace base::text {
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
      // Bidirectional controls: marks, embeddings and overrides, isolates.
      {"x\xe2\x80\x8e\xe2\x80\x8fy", "x\\u{200e}\\u{200f}y"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"error: \xe2\x80\xaegnp.exe", "error: \\u{202e}gnp.exe"},
      {"\xe2\x81\xa6"
       "a\xe2\x81\xa7"
       "b\xe2\x81\xa8"
       "c\xe2\x81\xa9",
       "\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}"},
      // Their neighbours are ordinary text.
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa0", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_log(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace base::text
