#include "base/text/utf.hpp"

#include <gtest/gtest.h>

namespace base::text {
namespace {

TEST(Utf8, ValidationTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc2\x80", true},
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},      // U+D7FF, last before the surrogates
      {"\xee\x80\x80", true},      // U+E000
      {"\xef\xbf\xbf", true},      // U+FFFF
      {"\xf0\x90\x80\x80", true},  // U+10000
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {std::string("\0", 1), true},
      {"\x80", false},              // lone continuation
      {"\xc0\x80", false},          // overlong NUL
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x80\x80", false},      // overlong 3-byte
      {"\xf0\x80\x80\x80", false},  // overlong 4-byte
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xed\xbf\xbf", false},      // surrogate U+DFFF
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xe2\x82", false},  // truncated
      {"a\xc3", false},     // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string R = "\xef\xbf\xbd";
  const Case cases[] = {
      {"ok \xc3\xa9", "ok \xc3\xa9"},
      {"a\xff"
       "b",
       "a" + R + "b"},
      {"\xe2\x82"
       "x",
       R + "x"},                    // truncated sequence is one replacement
      {"\xe0\x80\x80", R + R + R},  // overlong: every byte
      {"\xed\xa0\x80", R + R + R},  // surrogate: every byte
      {"\xf0\x9f\x98", R},          // truncated 4-byte at the end
      {"\xc3\xc3\xa9", R + "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf16, ToUtf8StrictAndLossy) {
  struct Case {
    std::u16string in;
    std::string lossy;
    bool strict_ok;
  };
  const std::string R = "\xef\xbf\xbd";
  const Case cases[] = {
      {u"", "", true},
      {u"Wi-Fi \u00e9\u20ac", "Wi-Fi \xc3\xa9\xe2\x82\xac", true},
      {u"\U0001F600", "\xf0\x9f\x98\x80", true},
      {std::u16string(1, char16_t(0xD83D)), R, false},                     // lone high surrogate
      {std::u16string(1, char16_t(0xDE00)), R, false},                     // lone low surrogate
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, R + R, false},  // reversed pair
      {std::u16string{char16_t(0xD83D), u'a'}, R + "a", false},
      {std::u16string(1, u'\0'), std::string("\0", 1), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8_lossy(c.in), c.lossy);
    auto strict = utf16_to_utf8(c.in);
    EXPECT_EQ(strict.ok(), c.strict_ok);
    if (strict.ok()) {
      EXPECT_EQ(*strict, c.lossy);
    }
  }
}

TEST(Utf16, FromUtf8RoundTripsAndRejectsIllFormed) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  auto units = utf8_to_utf16(text);
  ASSERT_TRUE(units.ok());
  EXPECT_EQ(*units, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(*utf16_to_utf8(*units), text);

  EXPECT_FALSE(utf8_to_utf16("bad\xff").ok());
  EXPECT_EQ(utf8_to_utf16_lossy("bad\xff"), u"bad\uFFFD");
}

TEST(Utf16, LittleEndianBytes) {
  auto units = utf16le_bytes(std::string("h\0\xe9\0=\xd8\0\xde", 8));
  ASSERT_TRUE(units.ok());
  EXPECT_EQ(*units, (std::u16string{u'h', 0xE9, 0xD83D, 0xDE00}));
  EXPECT_FALSE(utf16le_bytes(std::string("h\0i", 3)).ok());
}

}  // namespace
}  // namespace base::text
