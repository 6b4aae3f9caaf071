#include "base/text/base64url.hpp"

#include <gtest/gtest.h>

#include <array>

namespace base::text {
namespace {

TEST(Base64Url, EncodesWithUrlAlphabetWithoutPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    auto back = base64url_decode(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
  const std::array<std::uint8_t, 32> zeros{};
  EXPECT_EQ(base64url_encode(zeros).size(), 43u);
}

TEST(Base64Url, DecodeIsStrict) {
  for (const char* text : {"Zg==", "Zg=", "Zm9v=", "Z", "Zm9vY", "Zm+v", "Zm/v", "Zm9 v", "Zm9v\n",
                           "Zh",   // trailing bits set (canonical is "Zg")
                           "Zm9",  // "Zm8" is canonical
                           "AB"}) {
    EXPECT_FALSE(base64url_decode(text).ok()) << text;
  }
}

}  // namespace
}  // namespace base::text
