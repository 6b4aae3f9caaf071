#include "sensors/network/address_text.hpp"

#include <array>

namespace varn::sensors {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_dotted(std::string& out, const std::uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string(b[i]);
  }
}

void append_group(std::string& out, unsigned group) {
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned digit = (group >> shift) & 0xF;
    if (digit || started || shift == 0) {
      out += kHex[digit];
      started = true;
    }
  }
}

std::string format_v6(const std::array<std::uint8_t, 16>& b) {
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];

  std::string out;
  bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                groups[5] == 0xFFFF;
  if (mapped) {
    out = "::ffff:";
    append_dotted(out, &b[12]);
    return out;
  }

  // Longest run of zero groups, at least two long; the first wins a tie.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best_start = -1;

  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    append_group(out, groups[i]);
  }
  return out;
}

}  // namespace

std::string format_ip_address(const IpAddress& address) {
  if (address.family == kFamilyInet) {
    std::string out;
    append_dotted(out, address.bytes.data());
    return out;
  }
  if (address.family == kFamilyInet6) return format_v6(address.bytes);
  return {};
}

std::string format_hardware_address(std::span<const std::uint8_t, 6> bytes) {
  std::string out;
  out.reserve(17);
  for (std::size_t i = 0; i < 6; ++i) {
    if (i) out += ':';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace varn::sensors
