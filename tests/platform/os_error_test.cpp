#include "platform/os_error.hpp"
#include "platform/utf16.hpp"

#include <gtest/gtest.h>

namespace varn::platform {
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

TEST(Utf16, DecodesWithUnpairedSurrogatesReplaced) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"MachineGuid", "MachineGuid"},
      {u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string{u'a', char16_t(0xD83D), u'b'}, "a\xef\xbf\xbd" "b"},  // lone high surrogate
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed pair
      {std::u16string{u'x', char16_t(0)}, std::string("x\0", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
}

TEST(Utf16, EncodesWithInvalidUtf8Replaced) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"SOFTWARE\\Policies", u"SOFTWARE\\Policies"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"a\xff" "b", u"a\uFFFDb"},
      {"\xc3", u"\uFFFD"},                        // cut short at the end
      {"\xe2\x82" "x", u"\uFFFDx"},              // cut short before an ASCII byte
      {"\xc0\xaf", u"\uFFFD\uFFFD"},              // overlong '/'
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},    // overlong, three bytes
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},    // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
}

}  // namespace
}  // namespace varn::platform
