#include "sensors/network/snapshot.hpp"

#include "sensors/network/address_text.hpp"
#include "sensors/network/fake_tables.hpp"
#include "sensors/network/snapshot_cases.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varn::sensors {
namespace {

using namespace testing;

// The table runs here on the fake tables, and on the Linux tables in a private network namespace
// in platform/tables_linux_test.cpp.
class SnapshotTable : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotTable, ComputesTheExpectedInfo) {
  FakeTables tables;
  GetParam().fake(tables);
  expect_snapshot(tables, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Fake, SnapshotTable, ::testing::ValuesIn(snapshot_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Snapshot, WithoutDefaultRouteQueriesNothingElse) {
  FakeTables tables;
  tables.adapter_rows = {adapter(1, "eth0")};
  collect_network_snapshot(tables);
  EXPECT_EQ(tables.route_queries, 2);
  EXPECT_EQ(tables.adapter_queries + tables.neighbor_queries + tables.wlan_queries, 0);

  tables.routes_v6 = {default_via(1, 1, v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}))};
  collect_network_snapshot(tables);
  EXPECT_EQ(tables.adapter_queries, 1);
  EXPECT_EQ(tables.neighbor_queries, 2);
  EXPECT_EQ(tables.wlan_queries, 1);
}

TEST(AddressText, WritesRfc5952) {
  struct Case {
    IpAddress address;
    const char* text;
  };
  const Case cases[] = {
      {v4(0, 0, 0, 0), "0.0.0.0"},
      {v4(192, 168, 001, 255), "192.168.1.255"},
      {v6({}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},             // the longest run
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},     // the first of equal runs
      {v6({0xABCD, 0x00ef, 0, 0, 0, 0, 0, 0}), "abcd:ef::"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}), "::ffff:1.2.3.4"},  // IPv4-mapped
      {v6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},            // IPv4-compatible is plain hex
      {v6({0xfe80, 0, 0, 0, 0x0210, 0x5aff, 0xfe12, 0x3456}), "fe80::210:5aff:fe12:3456"},
      {IpAddress{7, {1, 2, 3, 4}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_ip_address(c.address), c.text) << c.text;
}

}  // namespace
}  // namespace varn::sensors
