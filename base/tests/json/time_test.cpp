#include "base/json/time.hpp"

#include <gtest/gtest.h>

namespace base::json {
namespace {

using namespace std::chrono;

UtcTime at(sys_days day, nanoseconds since_midnight) { return UtcTime{day} + since_midnight; }

TEST(JsonTime, FractionHasZeroThreeSixOrNineDigits) {
  const sys_days day = 2025y / March / 4;
  const nanoseconds base = hours{5} + minutes{6} + seconds{7};
  struct Case {
    nanoseconds sub;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "2025-03-04T05:06:07Z"},
      {250ms, "2025-03-04T05:06:07.250Z"},
      {1ms, "2025-03-04T05:06:07.001Z"},
      {1500us, "2025-03-04T05:06:07.001500Z"},
      {1us, "2025-03-04T05:06:07.000001Z"},
      {100ns, "2025-03-04T05:06:07.000000100Z"},
      {999999999ns, "2025-03-04T05:06:07.999999999Z"},
  };
  for (const auto& c : cases) {
    const UtcTime t = at(day, base + c.sub);
    EXPECT_EQ(format_time(t), c.text);
    auto back = parse_time(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, t) << c.text;
  }
}

TEST(JsonTime, CalendarEdges) {
  struct Case {
    UtcTime t;
    const char* text;
  };
  const Case cases[] = {
      {UtcTime{}, "1970-01-01T00:00:00Z"},
      // A clock set before 1970: the sub-second part still counts forward from the second.
      {UtcTime{} - 1ns, "1969-12-31T23:59:59.999999999Z"},
      {UtcTime{} - 1500ms, "1969-12-31T23:59:58.500Z"},
      {at(2024y / February / 29, hours{23} + minutes{59} + seconds{59}), "2024-02-29T23:59:59Z"},
      {at(2000y / January / 1, 0ns), "2000-01-01T00:00:00Z"},
      {at(2262y / January / 1, 0ns), "2262-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time(c.t), c.text);
    auto back = parse_time(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(JsonTime, ParseAcceptsShortFractionsAndLowerCase) {
  EXPECT_EQ(*parse_time("2025-03-04t05:06:07.5z"), at(2025y / March / 4, hours{5} + minutes{6} + seconds{7} + 500ms));
}

TEST(JsonTime, ParseRejectsOtherForms) {
  for (const char* text :
       {"", "2025-03-04", "2025-03-04T05:06:07", "2025-03-04T05:06:07+00:00", "2025-03-04 05:06:07Z",
        "2025-03-04T05:06:07.Z", "2025-03-04T05:06:07.1234567890Z", "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z",
        "2025-03-04T24:00:00Z", "2025-03-04T05:60:00Z", "2025-03-04T05:06:60Z", "2025-03-04T05:06:07ZZ",
        "+025-03-04T05:06:07Z", "2025-3-04T05:06:07Z", "9999-12-31T00:00:00Z", "0001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_time(text).ok()) << text;
  }
}

}  // namespace
}  // namespace base::json
