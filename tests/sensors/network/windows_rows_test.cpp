#include "sensors/network/windows_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.hpp"

namespace varn::sensors {
namespace {

TEST(WlanNotice, CountsOnlyFromTheAcceptedSourceAndWithData) {
  varn::testing::LogCapture log;
  EXPECT_TRUE(wlan_notice_counts(true, 8, 8, "test::watcher"));
  EXPECT_FALSE(wlan_notice_counts(true, 1, 8, "test::watcher"));
  EXPECT_TRUE(log.take().empty());
  EXPECT_FALSE(wlan_notice_counts(false, 8, 8, "test::watcher"));
  EXPECT_EQ(log.take(),
            std::vector<std::string>{"test::watcher [network-watcher] wlan_notification_thunk fired with null data"});
}

TEST(AdapterName, ConvertsUtf16UpToTheLimit) {
  EXPECT_EQ(adapter_name_from_utf16(nullptr), "");
  EXPECT_EQ(adapter_name_from_utf16(u"Wi-Fi \u00e9"), "Wi-Fi \xc3\xa9");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xD83D, 0xDCF6, 0};
  EXPECT_EQ(adapter_name_from_utf16(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xf0\x9f\x93\xb6");
  std::u16string longest(8192, u'x');
  EXPECT_EQ(adapter_name_from_utf16(longest.c_str()).size(), 8192u);
  std::u16string too_long(8193, u'x');
  EXPECT_EQ(adapter_name_from_utf16(too_long.c_str()), "");
}

TEST(AdapterBuffer, GrowsOnOverflowWithAtMostThreeCalls) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> answers;  // status, size it asks for
    bool filled;
    std::size_t final_size;
    int calls;
  };
  const Case cases[] = {
      {{{0, 0}}, true, kAdapterBufferStart, 1},
      {{{111, 40000}, {0, 0}}, true, 40000, 2},
      {{{111, 100}, {111, 50000}, {0, 0}}, true, 50000, 3},  // a smaller size does not shrink it
      {{{111, 40000}, {111, 60000}, {111, 80000}}, false, 0, 3},
      {{{8, 0}}, false, 0, 1},
      {{{111, 40000}, {87, 0}}, false, 0, 2},
  };
  for (const Case& c : cases) {
    int calls = 0;
    auto result = fetch_adapter_buffer([&](std::vector<std::byte>& buffer, std::uint32_t& size) {
      EXPECT_EQ(size, buffer.size());
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::byte b) { return b == std::byte{0}; }));
      auto [status, wanted] = c.answers.at(static_cast<std::size_t>(calls++));
      if (status == 111) size = wanted;
      return status;
    });
    EXPECT_EQ(calls, c.calls);
    ASSERT_EQ(result.has_value(), c.filled);
    if (result) {
      EXPECT_EQ(result->size(), c.final_size);
    }
  }
}

}  // namespace
}  // namespace varn::sensors
