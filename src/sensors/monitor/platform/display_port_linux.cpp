/*
 * Builds the platform-neutral picture of displays from a DRM sysfs root. scan lists the root's
 * entries in natural order, keeps the cardN names, and records every connected cardN-<connector>
 * entry. Each record holds the connector's EDID bytes, a model made from the EDID maker id and
 * product code, and a display-style device path. active_targets rescans on every call,
 * display_devices scans only if no scan has run yet, and read_display_value answers from the
 * stored connectors.
 */
#include "sensors/monitor/platform/display_port_linux.hpp"

#include "sensors/monitor/edid.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace varn::sensors {
namespace {

namespace fs = std::filesystem;

// The interface class of monitors, as Windows writes it at the end of their device paths.
constexpr char kMonitorInterfaceClass[] = "{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
// 256 extension blocks is the most an EDID can announce.
constexpr std::size_t kMaxEdidBytes = 256 * 128;
// A connector without a readable EDID has no hardware id; a placeholder under seven characters
// keeps the model-segment fallback from inventing a maker.
constexpr char kNoEdidModel[] = "NOEDID";

// Accepts "card0" or "card12" but rejects "card", "card0-DP-1" and "renderD128", because every
// character after the prefix must be a digit.
bool is_card_name(std::string_view name) {
  return name.size() > 4 && name.starts_with("card") &&
         std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Orders "card2" before "card10" and "DP-2" before "DP-10".
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      // Compares whole digit runs as numbers. Leading zeros are dropped, a longer run is larger,
      // and runs of equal length compare as text, so "10" > "2" and "007" equals "7".
      std::size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      auto na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // When the compared parts are equal, the name with the shorter remainder sorts first; equal
  // remainders give false both ways.
  return a.size() - i < b.size() - j;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads at most 256 bytes, which is enough for short sysfs attributes. Trailing newlines and
  // spaces are stripped, so "connected\n" compares equal to "connected".
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(kMaxEdidBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Truncates to the bytes actually read, so a missing or empty edid file yields an empty vector.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY of a DRM connector type ("eDP", "HDMI-A", ...).
std::uint32_t output_technology(std::string_view type) {
  if (type == "eDP") return 11;  // DisplayPort embedded
  if (type == "LVDS") return 6;
  if (type == "DSI") return 0x80000000u;  // internal
  if (type.starts_with("HDMI")) return 5;
  if (type == "DP") return 10;
  if (type.starts_with("DVI")) return 4;
  if (type == "VGA") return 0;
  return 0xFFFFFFFFu;  // other
}

// "card0-HDMI-A-1" -> "HDMI-A".
std::string connector_type(std::string_view card, std::string_view name) {
  // Expects name to be the card, a dash, then the connector, which scan guarantees. For
  // "card0-HDMI-A-1", rest is "HDMI-A-1", and cutting at the last dash drops the index to leave
  // "HDMI-A". A rest with no dash is returned whole.
  std::string_view rest = name.substr(card.size() + 1);
  const auto dash = rest.rfind('-');
  return std::string(dash == std::string_view::npos ? rest : rest.substr(0, dash));
}

}  // namespace

SysfsDisplayPort::SysfsDisplayPort(fs::path drm_root) : root_(std::move(drm_root)) {}

void SysfsDisplayPort::scan() {
  // Each scan starts from empty lists. An unreadable or missing root stops the iteration and
  // leaves both lists empty.
  cards_.clear();
  connectors_.clear();
  scanned_ = true;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Natural order puts card2 before card10 and also fixes the order of connectors within each
  // card.
  std::sort(names.begin(), names.end(), natural_less);
  for (const auto& name : names) {
    if (is_card_name(name)) cards_.push_back(name);
  }
  for (const auto& card : cards_) {
    for (const auto& name : names) {
      // The dash check keeps "card10-DP-1" out of card1's connectors even though the two names
      // share a prefix.
      if (name.size() <= card.size() + 1 || !name.starts_with(card) || name[card.size()] != '-') continue;
      const fs::path dir = root_ / name;
      if (read_text(dir / "status").value_or("") != "connected") continue;
      Connector c;
      c.card = card;
      c.name = name;
      c.output_technology = output_technology(connector_type(card, name));
      c.edid = read_bytes(dir / "edid");
      // At least twelve bytes are required before the maker id and product code are taken from the
      // EDID; shorter data gets the placeholder model.
      c.model = c.edid.size() >= 12 ? edid_manufacturer_id(c.edid) + edid_product_code(c.edid) : kNoEdidModel;
      c.device_id = std::string("\\\\?\\DISPLAY#") + c.model + "#" + name + "#" + kMonitorInterfaceClass;
      connectors_.push_back(std::move(c));
    }
  }
}

std::vector<DisplayTargetRow> SysfsDisplayPort::active_targets() {
  scan();
  std::vector<DisplayTargetRow> rows;
  for (const auto& c : connectors_) rows.push_back({c.device_id, "", c.output_technology});
  return rows;
}

std::vector<DisplayAdapter> SysfsDisplayPort::display_devices() {
  if (!scanned_) scan();
  std::vector<DisplayAdapter> adapters;
  for (const auto& card : cards_) {
    DisplayAdapter adapter{card, {}};
    for (const auto& c : connectors_) {
      if (c.card != card) continue;
      // A connector whose EDID holds at least one base block is described as a PnP monitor, and
      // otherwise as non-PnP.
      const bool pnp = c.edid.size() >= kEdidBaseBlockSize;
      adapter.monitors.push_back({c.name, pnp ? "Generic PnP Monitor" : "Generic Non-PnP Monitor", c.device_id});
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::optional<std::vector<std::uint8_t>> SysfsDisplayPort::read_display_value(std::string_view model,
                                                                              std::string_view instance,
                                                                              std::string_view value_name) {
  if (value_name != "EDID") return std::nullopt;  // the kernel keeps no second copy
  // Matches on connector name and model from the most recent scan; a connector with an empty EDID
  // counts as having no value.
  for (const auto& c : connectors_) {
    if (c.name == instance && c.model == model && !c.edid.empty()) return c.edid;
  }
  return std::nullopt;
}

std::shared_ptr<DisplayEnumerationPort> make_platform_display_port() { return std::make_shared<SysfsDisplayPort>(); }

}  // namespace varn::sensors
