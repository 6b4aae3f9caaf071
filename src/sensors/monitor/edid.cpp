/*
 * Decodes identity fields from an EDID byte block into MonitorInfo, and checks the block's length
 * before reading each field. apply_edid calls the single-field decoders and prefers the serial
 * text descriptor over the numeric serial. manufacturer_name turns the three-letter manufacturer
 * id into a display name through a fixed table.
 */
#include "sensors/monitor/edid.hpp"

namespace varn::sensors {
namespace {

// Starts of the four 18-byte descriptor slots of the base block; the last slot ends at byte 125.
constexpr std::size_t kDescriptorOffsets[] = {54, 72, 90, 108};
constexpr std::size_t kDescriptorSize = 18;

// Fills from the last digit backwards, so only the low `digits` nibbles show; e.g. (0x1A2B, 4)
// gives "1A2B".
std::string hex_upper(std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

struct Maker {
  std::string_view id;
  std::string_view name;
};

// "GSM" is the PNP id of LG (Goldstar), not of Samsung.
constexpr Maker kMakers[] = {
    {"XIA", "Xiaomi"},
    {"XMI", "Xiaomi"},
    {"DEL", "Dell"},
    {"SAM", "Samsung"},
    {"GSM", "LG"},
    {"SEC", "Samsung"},
    {"LEN", "Lenovo"},
    {"HWP", "HP"},
    {"ACR", "Acer"},
    {"BEN", "BenQ"},
    {"BNQ", "BenQ"},
    {"LGD", "LG Display"},
    {"IVM", "Iiyama"},
    {"AUO", "AU Optronics"},
    {"CMN", "Chi Mei / Innolux"},
    {"SDC", "Samsung Display"},
    {"BOE", "BOE"},
    {"CSO", "CSOT"},
    {"NEC", "NEC"},
    {"VSC", "ViewSonic"},
    {"MSI", "MSI"},
    {"GWY", "Gateway"},
    {"PHL", "Philips"},
    {"APP", "Apple"},
};

}  // namespace

std::string edid_manufacturer_id(EdidBytes edid) {
  if (edid.size() < 10) return "";
  // Bytes 8-9 are big-endian and hold three 5-bit letters; e.g. 0x10AC splits into 4, 5 and 12,
  // giving "DEL".
  const unsigned word = (unsigned{edid[8]} << 8) | edid[9];
  std::string id;
  for (int shift : {10, 5, 0}) {
    const unsigned v = (word >> shift) & 0x1F;
    id += (v >= 1 && v <= 26) ? static_cast<char>('A' + v - 1) : '?';
  }
  return id;
}

std::string edid_descriptor_text(EdidBytes edid, std::uint8_t tag) {
  for (std::size_t offset : kDescriptorOffsets) {
    // Offsets ascend, so once one slot does not fit, no later slot fits either.
    if (edid.size() < offset + kDescriptorSize) break;
    auto d = edid.subspan(offset, kDescriptorSize);
    // A text descriptor starts with three zero bytes, then the tag, then a zero byte; any other
    // slot is passed over.
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != tag || d[4] != 0) continue;
    std::string text;
    for (std::size_t i = 5; i < kDescriptorSize; ++i) {
      const std::uint8_t c = d[i];
      // The 13 text bytes end at a NUL or a line feed; non-printable bytes are dropped, and
      // trailing space padding is trimmed below.
      if (c == 0x00 || c == 0x0A) break;
      if (c >= 0x20 && c <= 0x7E) text += static_cast<char>(c);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  return "";
}

std::string edid_serial_number(EdidBytes edid) {
  if (edid.size() < 16) return "";
  // Little-endian, unlike the manufacturer word; bytes 01 00 00 00 give "00000001".
  const std::uint32_t serial = std::uint32_t{edid[12]} | (std::uint32_t{edid[13]} << 8) |
                               (std::uint32_t{edid[14]} << 16) | (std::uint32_t{edid[15]} << 24);
  return serial == 0 ? "" : hex_upper(serial, 8);
}

std::string edid_product_code(EdidBytes edid) {
  if (edid.size() < 12) return "";
  // Also little-endian: bytes 34 12 give "1234".
  return hex_upper(std::uint32_t{edid[10]} | (std::uint32_t{edid[11]} << 8), 4);
}

std::string edid_hex(EdidBytes edid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(edid.size() * 2);
  for (std::uint8_t b : edid) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string manufacturer_name(std::string_view id) {
  std::string upper(id);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // An id that is not three bytes long is returned as given, without a lookup.
  if (upper.size() != 3) return std::string(id);
  if (upper == "UNK" || upper == "GEN") return "Generic";
  for (const auto& maker : kMakers) {
    // The lookup uses the upper-cased id, but the parentheses show the id as passed; e.g. "del"
    // gives "Dell (del)".
    if (maker.id == upper) return std::string(maker.name) + " (" + std::string(id) + ")";
  }
  return std::string(id);
}

void apply_edid(MonitorInfo& info, EdidBytes edid) {
  info.edid_hex = edid_hex(edid);
  info.raw_edid_len = edid.size();
  info.manufacturer_id = edid_manufacturer_id(edid);
  // The id is empty only for blocks shorter than 10 bytes, and then the manufacturer stays empty
  // too.
  info.manufacturer = info.manufacturer_id.empty() ? "" : manufacturer_name(info.manufacturer_id);
  info.monitor_name = edid_descriptor_text(edid, kDisplayNameTag);
  info.product_code = edid_product_code(edid);
  info.serial_number = edid_descriptor_text(edid, kSerialNumberTag);
  // The serial descriptor text wins; the numeric serial from bytes 12-15 is the fallback, and both
  // may be empty.
  if (info.serial_number.empty()) info.serial_number = edid_serial_number(edid);
  if (edid.size() > 16) info.manufacture_week = edid[16];
  // Byte 17 counts years from 1990, so a value of 30 gives 2020.
  if (edid.size() > 17) info.manufacture_year = static_cast<std::uint16_t>(edid[17] + 1990);
}

}  // namespace varn::sensors
