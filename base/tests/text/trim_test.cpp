#include "base/text/trim.hpp"

#include <gtest/gtest.h>

namespace base::text {
namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {" message\r\n", "message"},
      {"\xc2\x85x\xc2\xa0", "x"},                                  // NEL, NO-BREAK SPACE
      {"\xe1\x9a\x80x\xe2\x80\x8a", "x"},                          // U+1680, U+200A
      {"\xe2\x80\xa8\xe2\x80\xa9x\xe2\x80\xaf", "x"},              // U+2028, U+2029, U+202F
      {"\xe2\x81\x9fx\xe3\x80\x80", "x"},                          // U+205F, U+3000
      {"a b", "a b"},                                              // inner space stays
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // ZERO WIDTH SPACE is no White_Space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},                          // nor is the BOM
      {"\xa0x\xa0", "\xa0x\xa0"},                                  // a stray byte is not a space
      {" \xc2", "\xc2"},                                           // truncated sequence stays
      {"x\xe2\x80", "x\xe2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << testing::PrintToString(c.in);
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

}  // namespace
}  // namespace base::text
