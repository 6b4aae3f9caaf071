/*
 * Lists the monitors a DisplayEnumerationPort reports, skipping those whose active target uses a
 * built-in panel technology. Active targets are first keyed by lower-cased device path, so each
 * monitor's device id finds its target regardless of case. Each kept monitor gets EDID fields from
 * the values its parsed device path names. When the EDID gave no manufacturer, the manufacturer
 * and product code are taken from the model segment. When the EDID had no name, the target's
 * friendly name is used. query_display_config holds the retry rule for the two-call path query.
 */
#include "sensors/monitor/enumerate.hpp"

#include "base/text/trim.hpp"
#include "sensors/monitor/edid.hpp"

#include <algorithm>

namespace varn::sensors {
namespace {

// Output-technology codes that count as built-in panels; each is matched as an exact whole value.
constexpr std::uint32_t kTechLvds = 6;
constexpr std::uint32_t kTechDisplayPortEmbedded = 11;
constexpr std::uint32_t kTechUdiEmbedded = 13;
constexpr std::uint32_t kTechInternal = 0x80000000u;

// Length of the UTF-8 sequence that starts with `lead` (1 for stray bytes, so slicing never
// stalls; the texts here come from lossy conversions and are well-formed anyway).
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Leads F5-FF give 1 here, as do continuation bytes and C0-C1 below.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The next `count` characters of `text` from `pos`, never splitting a sequence.
std::string take_chars(std::string_view text, std::size_t& pos, std::size_t count) {
  const std::size_t start = pos;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    // The clamp keeps a sequence cut off at the end of the text from running past it; e.g. taking
    // 3 from "DELA0B1" moves pos to 3.
    pos = std::min(text.size(), pos + utf8_sequence_length(static_cast<unsigned char>(text[pos])));
  }
  return std::string(text.substr(start, pos - start));
}

bool iequals_ascii(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

void apply_model_fallback(MonitorInfo& info, std::string_view model) {
  // Runs only when the EDID gave no manufacturer; model.size() counts bytes, so the at-least-7
  // test is on bytes while the slicing below counts characters.
  if (!info.manufacturer.empty() || model.size() < 7) return;
  std::size_t pos = 0;
  std::string prefix = take_chars(model, pos, 3);
  std::string suffix = take_chars(model, pos, 4);
  if (prefix.empty() || suffix.empty()) return;
  // E.g. model "DELA0B1" gives prefix "DEL" and suffix "A0B1", hence "Dell (DEL)"; the id and
  // product code are filled only where they are still empty.
  info.manufacturer = manufacturer_name(prefix);
  if (info.manufacturer_id.empty()) info.manufacturer_id = prefix;
  if (info.product_code.empty()) info.product_code = suffix;
}

std::optional<std::vector<std::uint8_t>> base_block_or_none(std::optional<std::vector<std::uint8_t>> value) {
  // A value shorter than the 128-byte base block counts as absent, so a short "EDID" lets the
  // "BAD_EDID" value be tried.
  if (value && value->size() >= kEdidBaseBlockSize) return value;
  return std::nullopt;
}

}  // namespace

bool is_built_in_output_technology(std::uint32_t technology) {
  return technology == kTechLvds || technology == kTechDisplayPortEmbedded || technology == kTechUdiEmbedded ||
         technology == kTechInternal;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

DisplayTargetMap build_target_map(const std::vector<DisplayTargetRow>& rows) {
  DisplayTargetMap map;
  for (const auto& row : rows) {
    // Lower-casing the key lets enumerate_monitors match device ids regardless of case.
    if (row.monitor_device_path.empty()) continue;
    map[lower_ascii(row.monitor_device_path)] = DisplayTarget{std::string(base::text::trim(row.friendly_name)),
                                                              is_built_in_output_technology(row.output_technology)};
  }
  return map;
}

std::optional<DisplayDeviceId> parse_display_device_id(std::string_view device_id) {
  // Both accepted prefixes, "\\?\" and "\\.\", are four characters long, which the next line
  // drops.
  if (!(device_id.starts_with("\\\\?\\") || device_id.starts_with("\\\\.\\"))) return std::nullopt;
  std::string_view rest = device_id.substr(4);
  std::vector<std::string_view> segments;
  for (;;) {
    // Splits on every '#'; e.g. "\\?\DISPLAY#ABC1234#5&1&0#{x}" gives model "ABC1234" and instance
    // "5&1&0", and any further segments are ignored.
    auto hash = rest.find('#');
    segments.push_back(rest.substr(0, hash));
    if (hash == std::string_view::npos) break;
    rest.remove_prefix(hash + 1);
  }
  if (segments.size() < 3 || !iequals_ascii(segments[0], "display") || segments[1].empty() || segments[2].empty()) {
    return std::nullopt;
  }
  return DisplayDeviceId{std::string(segments[1]), std::string(segments[2])};
}

bool is_unrecognized(const MonitorInfo& info) { return info.product_code.empty() || info.serial_number.empty(); }

bool query_display_config(const std::function<std::uint32_t(std::uint32_t& paths, std::uint32_t& modes)>& sizes,
                          const std::function<std::uint32_t(std::uint32_t paths, std::uint32_t modes)>& query) {
  for (int attempt = 1; attempt <= kDisplayConfigAttempts; ++attempt) {
    std::uint32_t paths = 0, modes = 0;
    // A failing size call, or zero active paths, ends the attempts at once with false.
    if (sizes(paths, modes) != 0 || paths == 0) return false;
    const std::uint32_t status = query(paths, modes);
    if (status == 0) return true;
    // Only a too-small buffer is retried, with the sizes asked for afresh; after four such results
    // the answer is false.
    if (status != kErrorInsufficientBuffer) return false;
  }
  return false;
}

base::Result<std::vector<MonitorInfo>> enumerate_monitors(DisplayEnumerationPort& port) {
  const DisplayTargetMap targets = build_target_map(port.active_targets());
  std::vector<MonitorInfo> list;
  for (const auto& adapter : port.display_devices()) {
    for (const auto& monitor : adapter.monitors) {
      const auto target = targets.find(lower_ascii(monitor.device_id));
      // Built-in panels are skipped, but a monitor with no active target is still listed.
      if (target != targets.end() && target->second.built_in) continue;

      MonitorInfo info;
      info.device_name = monitor.device_name;
      info.device_string = monitor.device_string;
      info.device_id = monitor.device_id;

      if (auto id = parse_display_device_id(monitor.device_id)) {
        auto edid = base_block_or_none(port.read_display_value(id->model, id->instance, "EDID"));
        // "BAD_EDID" is read only when "EDID" is missing or shorter than the base block.
        if (!edid) edid = base_block_or_none(port.read_display_value(id->model, id->instance, "BAD_EDID"));
        if (edid) apply_edid(info, *edid);
        // Runs even after a good EDID, but changes nothing unless that EDID left the manufacturer
        // empty.
        apply_model_fallback(info, id->model);
      }
      // The target's friendly name is used only when no EDID name descriptor was found.
      if (info.monitor_name.empty() && target != targets.end() && !target->second.friendly_name.empty()) {
        info.monitor_name = target->second.friendly_name;
      }
      list.push_back(std::move(info));
    }
  }
  return list;
}

}  // namespace varn::sensors
