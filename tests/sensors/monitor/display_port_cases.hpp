#pragma once
// The display port's table of cases: each row scripts the fake with the facts a DRM tree shows
// and builds that tree in a sysfs fixture; the enumeration over either must give the row's list.
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/fake_display_port.hpp"
#include "sensors/monitor/sysfs_tree.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace varn::sensors::testing {

// The device path the sysfs adapter gives connector `connector` whose EDID names `model`.
inline std::string drm_device_path(const std::string& model, const std::string& connector) {
  return "\\\\?\\DISPLAY#" + model + "#" + connector + "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
}

// Output technologies as the display configuration reports them.
inline constexpr std::uint32_t kTechVga = 0, kTechHdmi = 5, kTechDisplayPort = 10, kTechEmbeddedDisplayPort = 11,
                               kTechInternal = 0x80000000u;

inline constexpr char kPnp[] = "Generic PnP Monitor";
inline constexpr char kNonPnp[] = "Generic Non-PnP Monitor";

// One active display on the fake: its target, its monitor under adapter `adapter` (added after
// the others when new) and, when there is one, its "EDID" value.
inline void fake_display(FakeDisplayPort& port, const std::string& adapter, const std::string& connector,
                         const char* device_string, const std::string& model, std::uint32_t technology,
                         const Bytes& edid) {
  const std::string path = drm_device_path(model, connector);
  port.targets.push_back({path, "", technology});
  auto it = port.adapters.begin();
  while (it != port.adapters.end() && it->device_name != adapter) ++it;
  if (it == port.adapters.end()) it = port.adapters.insert(it, DisplayAdapter{adapter, {}});
  it->monitors.push_back({connector, device_string, path});
  if (!edid.empty()) port.values[{model, connector, "EDID"}] = edid;
}

struct ExpectedMonitor {
  std::string device_name;
  std::string device_string;
  std::string device_id;
  std::string monitor_name;
  std::string manufacturer;
  std::string product_code;
  std::string serial_number;
  std::size_t length;
};

struct DisplayPortCase {
  const char* name;
  std::function<void(FakeDisplayPort&)> fake;
  std::function<void(SysfsTree&)> sysfs;
  std::vector<ExpectedMonitor> expected;
};

inline void PrintTo(const DisplayPortCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<DisplayPortCase> display_port_cases() {
  return {
      {"NoConnectors",
       [](FakeDisplayPort& port) {
         port.adapters = {{"card0", {}}};
       },
       [](SysfsTree& tree) {
         tree.card("card0");
         tree.card("renderD128");  // render nodes and files beside the cards are no cards
         tree.file("version", "drm 1.1.0 20060810\n");
       },
       {}},
      // Built-in panels and connectors that are not connected are left out; connectors come in
      // number order; a short EDID is none, and the model segment still names the maker.
      {"MixedCardsAndConnectors",
       [](FakeDisplayPort& port) {
         fake_display(port, "card0", "card0-DP-2", kPnp, "GSM5B7F", kTechDisplayPort, read_fixture("lg.bin"));
         fake_display(port, "card0", "card0-DP-10", kNonPnp, "DEL1234", kTechDisplayPort, read_fixture("short.bin"));
         fake_display(port, "card0", "card0-HDMI-A-1", kPnp, "DEL1234", kTechHdmi, read_fixture("dell.bin"));
         fake_display(port, "card0", "card0-eDP-1", kPnp, "SAM7102", kTechEmbeddedDisplayPort,
                      read_fixture("samsung.bin"));
         fake_display(port, "card1", "card1-DSI-1", kPnp, "BNQ7F31", kTechInternal, read_fixture("benq.bin"));
         fake_display(port, "card1", "card1-VGA-1", kNonPnp, "NOEDID", kTechVga, {});
       },
       [](SysfsTree& tree) {
         tree.card("card0");
         tree.card("card1");
         tree.connector("card0-eDP-1", "connected", read_fixture("samsung.bin"));
         tree.connector("card0-DP-1", "disconnected", {});
         tree.connector("card0-HDMI-A-1", "connected", read_fixture("dell.bin"));
         tree.connector("card0-DP-10", "connected", read_fixture("short.bin"));
         tree.connector("card0-DP-2", "connected", read_fixture("lg.bin"));
         tree.connector("card0-Virtual-1", "unknown", {});
         tree.connector("card1-DSI-1", "connected", read_fixture("benq.bin"));
         tree.connector("card1-VGA-1", "connected", {});
       },
       {{"card0-DP-2", kPnp, drm_device_path("GSM5B7F", "card0-DP-2"), "LG ULTRAFINE", "LG (GSM)", "5B7F", "  SN42",
         128},
        {"card0-DP-10", kNonPnp, drm_device_path("DEL1234", "card0-DP-10"), "", "Dell (DEL)", "1234", "", 0},
        {"card0-HDMI-A-1", kPnp, drm_device_path("DEL1234", "card0-HDMI-A-1"), "DELL", "Dell (DEL)", "1234", "00000001",
         128},
        {"card1-VGA-1", kNonPnp, drm_device_path("NOEDID", "card1-VGA-1"), "", "", "", "", 0}}},
      {"ExtensionBlocksCountInTheLength",
       [](FakeDisplayPort& port) {
         fake_display(port, "card0", "card0-DP-1", kPnp, "DEL1234", kTechDisplayPort, read_fixture("dell_ext.bin"));
       },
       [](SysfsTree& tree) {
         tree.card("card0");
         tree.connector("card0-DP-1", "connected", read_fixture("dell_ext.bin"));
       },
       {{"card0-DP-1", kPnp, drm_device_path("DEL1234", "card0-DP-1"), "DELL", "Dell (DEL)", "1234", "00000001", 256}}},
      {"CardsInNumberOrder",
       [](FakeDisplayPort& port) {
         fake_display(port, "card2", "card2-DP-1", kPnp, "GSM5B7F", kTechDisplayPort, read_fixture("lg.bin"));
         fake_display(port, "card10", "card10-HDMI-A-1", kPnp, "HWP3482", kTechHdmi, read_fixture("hp.bin"));
       },
       [](SysfsTree& tree) {
         tree.card("card10");
         tree.card("card2");
         tree.connector("card10-HDMI-A-1", "connected", read_fixture("hp.bin"));
         tree.connector("card2-DP-1", "connected", read_fixture("lg.bin"));
       },
       {{"card2-DP-1", kPnp, drm_device_path("GSM5B7F", "card2-DP-1"), "LG ULTRAFINE", "LG (GSM)", "5B7F", "  SN42",
         128},
        {"card10-HDMI-A-1", kPnp, drm_device_path("HWP3482", "card10-HDMI-A-1"), "HP E24 G5", "HP (HWP)", "3482",
         "CNK1230ABC", 256}}},
  };
}

// The enumeration over `port` gives the row's monitors, in its order.
inline void expect_monitors(DisplayEnumerationPort& port, const DisplayPortCase& row) {
  auto list = enumerate_monitors(port);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), row.expected.size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    SCOPED_TRACE(i);
    const MonitorInfo& info = (*list)[i];
    const ExpectedMonitor& want = row.expected[i];
    EXPECT_EQ(info.device_name, want.device_name);
    EXPECT_EQ(info.device_string, want.device_string);
    EXPECT_EQ(info.device_id, want.device_id);
    EXPECT_EQ(info.monitor_name, want.monitor_name);
    EXPECT_EQ(info.manufacturer, want.manufacturer);
    EXPECT_EQ(info.product_code, want.product_code);
    EXPECT_EQ(info.serial_number, want.serial_number);
    EXPECT_EQ(info.raw_edid_len, want.length);
    EXPECT_EQ(info.edid_hex.size(), 2 * want.length);
  }
}

}  // namespace varn::sensors::testing
