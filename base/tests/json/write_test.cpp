#include "base/json/write.hpp"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(JsonWrite, RecordsKeepDeclarationOrderAndAreCompact) {
  Json body;
  body["refreshToken"] = "r";
  body["deviceId"] = "d";
  body["list"] = Json::array({1, true, nullptr, 2.5});
  EXPECT_EQ(write(body), R"({"refreshToken":"r","deviceId":"d","list":[1,true,null,2.5]})");
}

TEST(JsonWrite, SortedWritesKeysInByteOrderAtEveryDepth) {
  Json item;
  item["serialNumber"] = "S";
  item["productCode"] = 1;
  item["displayName"] = "D";
  Json payload;
  payload["networks"] = Json::array();
  payload["monitors"] = Json::array({item});
  payload["capturedAt"] = "t";
  payload["\xc3\xa9"] = 1;  // a non-ASCII key sorts after every ASCII one
  payload["Z"] = 2;         // capitals before lower case
  EXPECT_EQ(write_sorted(payload),
            "{\"Z\":2,\"capturedAt\":\"t\",\"monitors\":[{\"displayName\":\"D\",\"productCode\":1,"
            "\"serialNumber\":\"S\"}],\"networks\":[],\"\xc3\xa9\":1}");
  // The value itself is left as built.
  EXPECT_EQ(payload.begin().key(), "networks");
}

TEST(JsonWrite, EscapesTextAsJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Ill-formed bytes become U+FFFD instead of failing the whole write.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(write(Json(c.in)), c.out) << c.out;
}

TEST(JsonWrite, InvalidKeysAreReplacedToo) {
  Json j;
  j["k\xfe"] = "v";
  EXPECT_EQ(write(j), "{\"k\xef\xbf\xbd\":\"v\"}");
  EXPECT_EQ(write_sorted(j), "{\"k\xef\xbf\xbd\":\"v\"}");
}

}  // namespace
}  // namespace base::json
