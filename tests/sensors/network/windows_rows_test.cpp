#include "sensors/network/windows_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sensors/network/fake_tables.hpp"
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

// WlanQueryInterface's answers per interface, as the Windows adapter hands them over.
TEST(WlanRows, ARefusalForAccessMarksTheSnapshotDeniedAndIsLoggedOnce) {
  using testing::guid_of;
  const std::array<std::uint8_t, 6> bssid{0xaa, 0xbb, 0xcc, 0, 0, 1};
  constexpr std::uint32_t kNotAssociated = 0x80342002, kNotImplemented = 120;
  const auto associated = testing::wlan_link(0, "Office", 6, bssid);
  struct Case {
    const char* why;
    std::vector<WlanQueryAnswer> answers;  // one per interface, interface n has GUID n + 1
    std::size_t rows;
    bool denied;
  } cases[] = {
      {"associated", {{0, associated}}, 1, false},
      {"not associated", {{kNotAssociated, std::nullopt}}, 0, false},
      {"no data", {{0, std::nullopt}}, 0, false},
      {"Wine's WLAN", {{kNotImplemented, std::nullopt}}, 0, false},
      {"no location access", {{kErrorAccessDenied, std::nullopt}}, 0, true},
      {"refused for one of two", {{0, associated}, {kErrorAccessDenied, std::nullopt}}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    varn::testing::LogCapture log;
    std::vector<InterfaceGuid> interfaces;
    for (std::size_t i = 0; i < c.answers.size(); ++i) interfaces.push_back(guid_of(static_cast<std::uint8_t>(i + 1)));
    bool logged = false;
    std::size_t asked = 0;
    auto query = [&](const InterfaceGuid& guid) {
      EXPECT_EQ(guid, interfaces.at(asked));
      return c.answers.at(asked++);
    };
    RawWlanTable table = wlan_rows(interfaces, query, logged, "test::network");
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(table.connections.size(), c.rows);
    if (!table.connections.empty()) {
      EXPECT_EQ(table.connections[0].interface_guid, guid_of(1));
      EXPECT_EQ(table.connections[0].bssid, bssid);
    }
    EXPECT_EQ(table.identity_denied, c.denied);
    const std::vector<std::string> line{
        "test::network Wi-Fi name and BSSID withheld by Windows: location access is not allowed for this program"};
    EXPECT_EQ(log.take(), c.denied ? line : std::vector<std::string>{});
    // The next snapshot refused alike says nothing more.
    asked = 0;
    EXPECT_EQ(wlan_rows(interfaces, query, logged, "test::network").identity_denied, c.denied);
    EXPECT_TRUE(log.take().empty());
  }
}

TEST(WlanRows, ARefusalAfterAccessWasGivenIsLoggedAgain) {
  varn::testing::LogCapture log;
  const std::vector<InterfaceGuid> one{testing::guid_of(1)};
  bool logged = false;
  auto answering = [](std::uint32_t status) {
    return [status](const InterfaceGuid&) { return WlanQueryAnswer{status, std::nullopt}; };
  };
  wlan_rows(one, answering(kErrorAccessDenied), logged, "test::network");
  wlan_rows(one, answering(0), logged, "test::network");
  wlan_rows(one, answering(kErrorAccessDenied), logged, "test::network");
  EXPECT_EQ(log.take().size(), 2u);
}

TEST(AdapterName, ConvertsUtf16UpToTheLimit) {
  EXPECT_EQ(adapter_name_from_utf16(nullptr), "");
  EXPECT_EQ(adapter_name_from_utf16(u"Wi-Fi \u00e9"), "Wi-Fi \xc3\xa9");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xD83D, 0xDCF6, 0};
  EXPECT_EQ(adapter_name_from_utf16(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xf0\x9f\x93\xb6");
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
