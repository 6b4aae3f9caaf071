#include "sensors/monitor/edid.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/fake_display_port.hpp"

#include <gtest/gtest.h>

namespace varn::sensors {
namespace {

using testing::Bytes;
using testing::FakeDisplayPort;
using testing::read_fixture;

constexpr char kDevicePath[] = "\\\\?\\DISPLAY#DEL4321#5&1a2b3c&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

MonitorInfo enumerate_one(const Bytes& edid_value, const Bytes& bad_edid_value = {}) {
  FakeDisplayPort port;
  port.adapters = {{"\\\\.\\DISPLAY1", {{"\\\\.\\DISPLAY1\\Monitor0", "Generic PnP Monitor", kDevicePath}}}};
  if (!edid_value.empty()) port.values[{"DEL4321", "5&1a2b3c&0&UID4352", "EDID"}] = edid_value;
  if (!bad_edid_value.empty()) port.values[{"DEL4321", "5&1a2b3c&0&UID4352", "BAD_EDID"}] = bad_edid_value;
  auto list = enumerate_monitors(port);
  EXPECT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 1u);
  return list->empty() ? MonitorInfo{} : list->front();
}

struct EdidCase {
  const char* fixture;
  const char* manufacturer_id;
  const char* manufacturer;
  const char* monitor_name;
  const char* product_code;
  const char* serial_number;
  std::optional<std::uint8_t> week;
  std::optional<std::uint16_t> year;
  std::size_t length;
  bool unrecognized;
};

TEST(EdidDecoding, FixturesGiveTheirIdentity) {
  const EdidCase cases[] = {
      // Name ends at the line feed; numeric serial; week 0 is kept; year byte 30 is 2020.
      {"dell.bin", "DEL", "Dell (DEL)", "DELL", "1234", "00000001", 0, 2020, 128, false},
      // Extension blocks only lengthen the hex text.
      {"dell_ext.bin", "DEL", "Dell (DEL)", "DELL", "1234", "00000001", 0, 2020, 256, false},
      // GSM is LG; the serial descriptor wins and keeps its leading spaces.
      {"lg.bin", "GSM", "LG (GSM)", "LG ULTRAFINE", "5B7F", "  SN42", 255, 2023, 128, false},
      // Letters 0 and 27 are '?'; a block with byte 4 set is passed over; tab and non-ASCII
      // bytes are dropped; zero serial without descriptor leaves the monitor unrecognised.
      {"odd.bin", "??Z", "??Z", "ABCD", "000B", "", 12, 1990, 128, true},
      // Fewer than 128 bytes is no EDID; the model segment still names the maker.
      {"short.bin", "DEL", "Dell (DEL)", "", "4321", "", std::nullopt, std::nullopt, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Bytes edid = read_fixture(c.fixture);
    ASSERT_FALSE(edid.empty());
    const MonitorInfo info = enumerate_one(edid);
    EXPECT_EQ(info.manufacturer_id, c.manufacturer_id);
    EXPECT_EQ(info.manufacturer, c.manufacturer);
    EXPECT_EQ(info.monitor_name, c.monitor_name);
    EXPECT_EQ(info.product_code, c.product_code);
    EXPECT_EQ(info.serial_number, c.serial_number);
    EXPECT_EQ(info.manufacture_week, c.week);
    EXPECT_EQ(info.manufacture_year, c.year);
    EXPECT_EQ(info.raw_edid_len, c.length);
    EXPECT_EQ(info.edid_hex.size(), 2 * c.length);
    EXPECT_EQ(is_unrecognized(info), c.unrecognized);
    if (c.length) {
      EXPECT_EQ(info.edid_hex.substr(0, 20), edid_hex(Bytes(edid.begin(), edid.begin() + 10)));
    }
  }
}

TEST(EdidDecoding, HexIsLowerCaseTwoDigitsPerByte) { EXPECT_EQ(edid_hex(Bytes{0x00, 0x0A, 0xAB, 0xFF}), "000aabff"); }

TEST(EdidDecoding, DecodersReturnEmptyForTruncatedBlocks) {
  const Bytes dell = read_fixture("dell.bin");
  for (std::size_t len : {0u, 9u, 11u, 15u, 71u}) {
    SCOPED_TRACE(len);
    const Bytes cut(dell.begin(), dell.begin() + static_cast<long>(len));
    EXPECT_EQ(edid_manufacturer_id(cut), len >= 10 ? "DEL" : "");
    EXPECT_EQ(edid_product_code(cut), len >= 12 ? "1234" : "");
    EXPECT_EQ(edid_serial_number(cut), len >= 16 ? "00000001" : "");
    // The name descriptor at 54 needs all 18 of its bytes.
    EXPECT_EQ(edid_descriptor_text(cut, kDisplayNameTag), len >= 72 ? "DELL" : "");
  }
  EXPECT_EQ(edid_descriptor_text(Bytes(dell.begin(), dell.begin() + 72), kDisplayNameTag), "DELL");
}

TEST(EdidDecoding, ManufacturerIdLetters) {
  const struct {
    std::uint8_t hi, lo;
    const char* id;
  } cases[] = {
      {0x10, 0xAC, "DEL"}, {0x90, 0xAC, "DEL"},  // bit 15 is ignored
      {0x00, 0x00, "???"}, {0x7F, 0xFF, "???"},  // 31, 31, 31
      {0x04, 0x21, "AAA"}, {0x6B, 0x5A, "ZZZ"},
  };
  for (const auto& c : cases) {
    Bytes edid(10, 0);
    edid[8] = c.hi;
    edid[9] = c.lo;
    EXPECT_EQ(edid_manufacturer_id(edid), c.id) << int(c.hi) << " " << int(c.lo);
  }
}

TEST(EdidDecoding, ManufacturerNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"DEL", "Dell (DEL)"},
      {"del", "Dell (del)"},
      {"GSM", "LG (GSM)"},
      {"SAM", "Samsung (SAM)"},
      {"SEC", "Samsung (SEC)"},
      {"GEN", "Generic"},
      {"unk", "Generic"},
      {"ABCD", "ABCD"},
      {"D?L", "D?L"},
      {"", ""},
      {"CMN", "Chi Mei / Innolux (CMN)"},
      {"LGD", "LG Display (LGD)"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(manufacturer_name(id), name) << id;
}

TEST(EdidEnumeration, ShortEdidValueFallsBackToBadEdid) {
  const MonitorInfo info = enumerate_one(read_fixture("short.bin"), read_fixture("lg.bin"));
  EXPECT_EQ(info.manufacturer, "LG (GSM)");
  EXPECT_EQ(info.raw_edid_len, 128u);
}

TEST(EdidEnumeration, ModelSegmentFallback) {
  const struct {
    const char* model;
    const char* manufacturer;
    const char* id;
    const char* product;
  } cases[] = {
      {"DEL4321", "Dell (DEL)", "DEL", "4321"},
      {"ACR0A1B2C", "Acer (ACR)", "ACR", "0A1B"},
      {"DEL432", "", "", ""},                                                   // six characters: no fallback
      {"\xC3\x84\xC3\x96XYZ", "\xC3\x84\xC3\x96X", "\xC3\x84\xC3\x96X", "YZ"},  // 7 bytes, 5 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    FakeDisplayPort port;
    const std::string path = std::string("\\\\?\\DISPLAY#") + c.model + "#inst#{guid}";
    port.adapters = {{"A", {{"M", "S", path}}}};
    auto list = enumerate_monitors(port);
    ASSERT_EQ(list->size(), 1u);
    const auto& info = list->front();
    EXPECT_EQ(info.manufacturer, c.manufacturer);
    EXPECT_EQ(info.manufacturer_id, c.id);
    EXPECT_EQ(info.product_code, c.product);
    EXPECT_EQ(info.serial_number, "");
    EXPECT_EQ(info.raw_edid_len, 0u);
    EXPECT_FALSE(info.manufacture_week.has_value());
    EXPECT_EQ(port.reads, (std::vector<std::string>{"EDID", "BAD_EDID"}));
  }
}

TEST(EdidEnumeration, BuiltInPanelsAreLeftOutAndFriendlyNamesFillIn) {
  FakeDisplayPort port;
  const std::string panel = "\\\\?\\DISPLAY#LGD0557#4&a&0&UID8388688#{guid}";
  const std::string external = "\\\\?\\DISPLAY#DEL4321#4&a&0&UID8390000#{guid}";
  const std::string odd = "\\\\.\\DISPLAY1\\Monitor2";
  port.targets = {
      {"\\\\?\\display#lgd0557#4&a&0&uid8388688#{GUID}", "Built-in", 6},  // LVDS; case differs
      {"", "no path", 0},
      {external, "first", 10},
      {lower_ascii(external), " \tDell U2720Q\xE3\x80\x80", 10},  // same key, later wins, trimmed
      {odd, "Projector", 0},
      {"\\\\?\\DISPLAY#INT0001#x#{g}", "eDP", 0x80000000u},
  };
  port.adapters = {{"\\\\.\\DISPLAY1",
                    {{"\\\\.\\DISPLAY1\\Monitor0", "Generic PnP Monitor", panel},
                     {"\\\\.\\DISPLAY1\\Monitor1", "Generic PnP Monitor", external},
                     {"\\\\.\\DISPLAY1\\Monitor2", "Generic Non-PnP Monitor", odd}}},
                   {"\\\\.\\DISPLAY2", {{"\\\\.\\DISPLAY2\\Monitor0", "x", "\\\\?\\DISPLAY#INT0001#x#{g}"}}}};
  auto list = enumerate_monitors(port);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].device_id, external);
  EXPECT_EQ((*list)[0].monitor_name, "Dell U2720Q");
  EXPECT_EQ((*list)[0].manufacturer_id, "DEL");
  // Not of the DISPLAY form: no EDID, no model fallback, but the friendly name still applies.
  EXPECT_EQ((*list)[1].device_id, odd);
  EXPECT_EQ((*list)[1].monitor_name, "Projector");
  EXPECT_EQ((*list)[1].manufacturer, "");
}

TEST(EdidEnumeration, EdidNameWinsOverFriendlyName) {
  FakeDisplayPort port;
  port.targets = {{kDevicePath, "Friendly", 10}};
  port.adapters = {{"A", {{"M", "S", kDevicePath}}}};
  port.values[{"DEL4321", "5&1a2b3c&0&UID4352", "EDID"}] = read_fixture("dell.bin");
  EXPECT_EQ(enumerate_monitors(port)->front().monitor_name, "DELL");
}

// The pair of display-configuration calls: sizes, then the query into buffers of those sizes.
TEST(DisplayConfigQuery, TheConfigurationChangingBetweenTheCallsMakesThePairAgain) {
  constexpr std::uint32_t kInsufficient = kErrorInsufficientBuffer, kInvalidParameter = 87;
  struct Case {
    const char* why;
    std::vector<std::uint32_t> size_statuses;   // one per sizes call, the rest 0
    std::vector<std::uint32_t> query_statuses;  // one per query
    bool read;
    int size_calls, query_calls;
  } cases[] = {
      {"read at once", {}, {0}, true, 1, 1},
      {"a monitor arrived between the calls", {}, {kInsufficient, 0}, true, 2, 2},
      {"it kept changing", {}, {kInsufficient, kInsufficient, kInsufficient, kInsufficient}, false, 4, 4},
      {"another failure of the query", {}, {kInvalidParameter}, false, 1, 1},
      {"the sizes failed", {kInvalidParameter}, {}, false, 1, 0},
      {"the sizes failed on the second round", {0, kInvalidParameter}, {kInsufficient}, false, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int size_calls = 0, query_calls = 0;
    std::vector<std::uint32_t> queried_paths;
    const bool read = query_display_config(
        [&](std::uint32_t& paths, std::uint32_t& modes) {
          const auto n = static_cast<std::size_t>(size_calls++);
          paths = 2 + static_cast<std::uint32_t>(n);  // one more monitor each time
          modes = 2 * paths;
          return n < c.size_statuses.size() ? c.size_statuses[n] : 0u;
        },
        [&](std::uint32_t paths, std::uint32_t modes) {
          EXPECT_EQ(modes, 2 * paths);
          queried_paths.push_back(paths);
          return c.query_statuses.at(static_cast<std::size_t>(query_calls++));
        });
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(size_calls, c.size_calls);
    EXPECT_EQ(query_calls, c.query_calls);
    // Each query uses the sizes read just before it.
    for (std::size_t i = 0; i < queried_paths.size(); ++i) EXPECT_EQ(queried_paths[i], 2 + i);
  }
  // No active path: nothing to query.
  int queries = 0;
  auto none = [](std::uint32_t& paths, std::uint32_t& modes) {
    paths = modes = 0;
    return 0u;
  };
  EXPECT_FALSE(query_display_config(none, [&](std::uint32_t, std::uint32_t) {
    ++queries;
    return 0u;
  }));
  EXPECT_EQ(queries, 0);
}

TEST(DisplayDeviceId, Parsing) {
  const struct {
    const char* id;
    std::optional<DisplayDeviceId> parsed;
  } cases[] = {
      {"\\\\?\\DISPLAY#DEL4321#5&1a&0&UID1#{guid}", DisplayDeviceId{"DEL4321", "5&1a&0&UID1"}},
      {"\\\\.\\display#M#I", DisplayDeviceId{"M", "I"}},
      {"\\\\?\\DiSpLaY#M#I#", DisplayDeviceId{"M", "I"}},
      {"\\\\?\\DISPLAY#M", std::nullopt},
      {"\\\\?\\DISPLAY##I#x", std::nullopt},
      {"\\\\?\\DISPLAY#M##x", std::nullopt},
      {"\\\\?\\MONITOR#M#I#x", std::nullopt},
      {"\\?\\DISPLAY#M#I", std::nullopt},
      {"DISPLAY#M#I", std::nullopt},
      {"\\\\.\\DISPLAY1\\Monitor0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_display_device_id(c.id), c.parsed) << c.id;
}

}  // namespace
}  // namespace varn::sensors
