#include "base/text/form.hpp"

#include <gtest/gtest.h>

namespace base::text {
namespace {

TEST(Form, EncodesPairsInOrder) {
  EXPECT_EQ(form_urlencode({{"codeChallenge", "a-b_c"}, {"provider", "my provider"}, {"deviceId", "{1}"}}),
            "codeChallenge=a-b_c&provider=my+provider&deviceId=%7B1%7D");
  EXPECT_EQ(form_urlencode_component("*-._~!'()+&=/?#%\xc3\xa9"), "*-._%7E%21%27%28%29%2B%26%3D%2F%3F%23%25%C3%A9");
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(Form, DecodeTable) {
  struct Case {
    std::string in;
    FormPairs out;
  };
  const Case cases[] = {
      {"", {}},
      {"code=abc", {{"code", "abc"}}},
      {"error=access_denied&error_description=User+said+no",
       {{"error", "access_denied"}, {"error_description", "User said no"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"flag", {{"flag", ""}}},
      {"code=", {{"code", ""}}},
      {"=v", {{"", "v"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"k=%41%2b%2B", {{"k", "A++"}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},  // malformed escapes stay
      {"k=%C3%A9", {{"k", "\xc3\xa9"}}},
      {"k=%FF", {{"k", "\xef\xbf\xbd"}}},  // ill-formed UTF-8 after decoding
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urldecode(c.in), c.out) << c.in;
}

TEST(Form, RoundTrip) {
  const FormPairs pairs = {{"a b", "c&d=e"}, {"\xe2\x82\xac", "+%"}};
  EXPECT_EQ(form_urldecode(form_urlencode(pairs)), pairs);
}

}  // namespace
}  // namespace base::text
