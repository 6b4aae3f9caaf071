/*
 * Converts between UTF-16 and UTF-8 by decoding the input into code points and re-encoding each
 * one with the two append helpers, which expect a scalar value no higher than U+10FFFF.
 * utf16_to_utf8 joins a high surrogate with a following low one and turns any other surrogate unit
 * into U+FFFD. utf8_to_utf16 accepts only shortest-form sequences that lie outside the surrogate
 * range and do not pass U+10FFFF, and writes one U+FFFD for each broken sequence.
 */
#include "platform/utf16.hpp"

#include <cstdint>

namespace varn::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks 1 to 4 bytes by magnitude; e.g. U+1F600 becomes F0 9F 98 80. Its only caller passes values
// up to U+10FFFF, so the four-byte lead stays within F0-F4.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// E.g. U+1F600 minus 0x10000 is 0xF600, which splits into the pair D83D DE00.
void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // One byte per unit is only a starting size; non-ASCII units grow the string past it.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // A high surrogate counts as a pair only when a low surrogate follows it; e.g. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the low unit is skipped.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, min = 0x10000;
    } else {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    // Take continuation bytes as long as they fit; a broken sequence is replaced once and
    // decoding resumes at the byte that broke it.
    std::size_t taken = 1;
    bool valid = true;
    while (taken < length) {
      if (i + taken >= text.size()) {
        valid = false;
        break;
      }
      const auto next = static_cast<std::uint8_t>(text[i + taken]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
      ++taken;
      // Reject overlong forms, surrogates and values past U+10FFFF as early as possible.
      if (taken == 2 && ((length == 3 && (c < (min >> 6) || (c >= 0x360 && c <= 0x37F))) ||
                         (length == 4 && (c < (min >> 12) || c > 0x10F)))) {
        --taken;  // that byte cannot follow this lead, so it starts over on its own
        valid = false;
        break;
      }
    }
    if (!valid) {
      out += static_cast<char16_t>(kReplacement);
      // Skips the lead and the continuation bytes already accepted, so the byte that broke the
      // sequence is decoded next; e.g. E2 82 41 yields U+FFFD and then 'A'.
      i += taken;
      continue;
    }
    append_utf16(out, c);
    i += length;
  }
  return out;
}

}  // namespace varn::platform
