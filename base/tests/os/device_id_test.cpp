#include "base/os/device_id.hpp"

#include "base/tests/os/fake_registry.hpp"

#include <gtest/gtest.h>

namespace base::os {
namespace {

constexpr auto kLm = RegistryHive::LocalMachine;
// The application UUID the reference ids below are derived with.
constexpr Id128 kExampleApp = {0x95, 0xfc, 0x81, 0x62, 0x70, 0xf7, 0x46, 0x7e,
                               0x87, 0xa0, 0x5c, 0xbd, 0x54, 0x67, 0x8c, 0x7f};

TEST(MachineGuid, ReadsTheTextValueFromTheLocalMachineHive) {
  FakeRegistry registry;
  registry.set_text(kLm, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", u"8f3c1a52-6d0e-4b7a-9c21-3e5f7a9b0d14");
  // The same value in the user's hive must not be what is read.
  registry.set_text(RegistryHive::CurrentUser, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", u"wrong");
  auto guid = read_machine_guid(registry);
  ASSERT_TRUE(guid.ok()) << guid.error();
  EXPECT_EQ(*guid, "8f3c1a52-6d0e-4b7a-9c21-3e5f7a9b0d14");
}

TEST(MachineGuid, FailsWithADescription) {
  const struct {
    const char* name;
    std::function<void(FakeRegistry&)> arrange;
    const char* error;
  } cases[] = {
      {"missing", [](FakeRegistry&) {}, "The system cannot find the file specified. (os error 2)"},
      {"binary",
       [](FakeRegistry& r) {
         r.set(kLm, kMachineGuidKey, kMachineGuidValue, {kRegBinary, {'a', 0, 0, 0}});
       },
       "MachineGuid is not a text value (registry type 3)"},
      {"empty", [](FakeRegistry& r) { r.set_text(kLm, kMachineGuidKey, kMachineGuidValue, u""); },
       "MachineGuid is empty"},
  };
  for (const auto& c : cases) {
    FakeRegistry registry;
    c.arrange(registry);
    auto guid = read_machine_guid(registry);
    ASSERT_FALSE(guid.ok()) << c.name;
    EXPECT_EQ(guid.error(), c.error) << c.name;
  }
}

TEST(MachineId, ParsesThirtyTwoHexDigits) {
  const struct {
    std::string_view content;
    bool ok;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef\n", true},
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789ABCDEF\n", true},
      {"0123456789abcdef0123456789abcde\n", false},    // 31 digits
      {"0123456789abcdef0123456789abcdef0\n", false},  // 33 digits
      {"0123456789abcdef0123456789abcdeg\n", false},
      {"01234567-89ab-cdef-0123-456789abcdef\n", false},
      {"0123456789abcdef0123456789abcdef\n\n", false},
      {" 0123456789abcdef0123456789abcdef\n", false},
      {"uninitialized\n", false},
      {"00000000000000000000000000000000\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_machine_id(c.content).ok(), c.ok) << c.content;
  auto id = parse_machine_id("0123456789ABCDEF0123456789abcdef\n");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ((*id)[0], 0x01);
  EXPECT_EQ((*id)[7], 0xEF);
  EXPECT_EQ((*id)[15], 0xEF);
}

TEST(AppSpecificId, MatchesTheSystemdDerivation) {
  // Reference value from systemd's documented derivation (HMAC-SHA256, first 16 bytes,
  // version 4 and RFC 4122 variant bits) for this machine id and application UUID.
  auto machine_id = parse_machine_id("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(machine_id.ok());
  auto id = app_specific_id(*machine_id, kExampleApp);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(format_guid(*id), "04044370-0008-4c2c-ac49-e1552b06cb3d");
}

TEST(AppSpecificId, DependsOnBothIds) {
  auto machine_id = parse_machine_id("0123456789abcdef0123456789abcdef");
  auto other_machine = parse_machine_id("0123456789abcdef0123456789abcdee");
  Id128 other_app = kExampleApp;
  other_app[15] ^= 1;
  auto a = app_specific_id(*machine_id, kExampleApp);
  auto b = app_specific_id(*other_machine, kExampleApp);
  auto c = app_specific_id(*machine_id, other_app);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_NE(*a, *machine_id);
}

TEST(Guid, IsWrittenInLowerCaseGroups) {
  const Id128 id = {0x8F, 0x3C, 0x1A, 0x52, 0x6D, 0x0E, 0x4B, 0x7A, 0x9C, 0x21, 0x3E, 0x5F, 0x7A, 0x9B, 0x0D, 0x14};
  EXPECT_EQ(format_guid(id), "8f3c1a52-6d0e-4b7a-9c21-3e5f7a9b0d14");
  EXPECT_EQ(format_guid(Id128{}), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace base::os
