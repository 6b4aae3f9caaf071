/*
 * Converts between UTF-8, UTF-16 and code points. Each conversion has a strict form that fails and
 * a lossy form that substitutes kReplacement. decode_utf8 reads one sequence at pos, advances pos,
 * and returns the code point or -1; every UTF-8 reader here loops on it. append_utf8 and
 * append_utf16 encode one code point each, and walk_utf16 pairs surrogates for both UTF-16
 * readers.
 */
#include "base/text/utf.hpp"

namespace base::text {

// The caller must keep pos < s.size(). On failure pos stops at the byte that broke the sequence,
// so each ill-formed prefix counts as one error: "E2 82 41" gives -1 with pos at the 'A'.
std::int32_t decode_utf8(std::string_view s, std::size_t& pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  std::uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte (rules out overlongs, surrogates)
  // Continuation bytes, C0 and C1 (which could only start overlong forms of ASCII) and F5 and
  // above (beyond U+10FFFF) all fall to the else branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 with a second byte below A0 would be overlong; ED with A0 or more would encode a
    // surrogate, D800-DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // F0 with a second byte below 90 would be overlong; F4 above 8F would pass U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return -1;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return -1;
    }
    const unsigned char b = byte(i);
    const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) {
      pos = i;  // the offending byte starts the next sequence
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return static_cast<std::int32_t>(cp);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Fast path for ASCII runs.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (decode_utf8(bytes, pos) < 0) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied whole, without decoding and re-encoding each code point.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::int32_t cp = decode_utf8(bytes, pos);
    append_utf8(out, cp < 0 ? kReplacement : static_cast<char32_t>(cp));
  }
  return out;
}

namespace {

// Walks UTF-16 units; calls emit(code point) or, for a lone surrogate, returns false when strict.
template <typename Emit>
bool walk_utf16(std::u16string_view u, bool strict, Emit emit) {
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char16_t c = u[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      emit(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      emit(kReplacement);
    } else {
      emit(c);
    }
  }
  return true;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // The reverse of the pairing: 0x1F600 - 0x10000 = 0xF600, which splits into D800 + 0x3D and
    // DC00 + 0x200.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  walk_utf16(units, false, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

Result<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  if (!walk_utf16(units, true, [&](char32_t cp) { append_utf8(out, cp); }))
    return err("invalid UTF-16: unpaired surrogate");
  return out;
}

Result<std::u16string> utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  // UTF-16 never needs more units than the UTF-8 text has bytes, so this reserve is enough.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::int32_t cp = decode_utf8(bytes, pos);
    if (cp < 0) return err("invalid UTF-8");
    append_utf16(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::int32_t cp = decode_utf8(bytes, pos);
    append_utf16(out, cp < 0 ? kReplacement : static_cast<char32_t>(cp));
  }
  return out;
}

Result<std::u16string> utf16le_bytes(std::string_view bytes) {
  // An odd trailing byte cannot form a unit, so the whole input fails.
  if (bytes.size() % 2 != 0) return err("invalid UTF-16: odd number of bytes");
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Little-endian: the first byte of each pair is the low byte, so "41 00" gives u'A'.
    // Surrogates are not checked here.
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace base::text
