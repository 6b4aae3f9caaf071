/*
 * Strips Unicode white space from both ends of UTF-8 text without copying; the result is a view
 * into the input. trim_start decodes forward one code point at a time. trim_end steps back over
 * continuation bytes to the start of each last sequence and decodes it forward. Both stop at the
 * first non-space or ill-formed sequence.
 */
#include "base/text/trim.hpp"

#include "base/text/utf.hpp"

namespace base::text {

bool is_unicode_white_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    const std::int32_t cp = decode_utf8(s, next);
    if (cp < 0 || !is_unicode_white_space(static_cast<char32_t>(cp))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the lead byte of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const std::int32_t cp = decode_utf8(s, next);
    // If next differs from end, the sequence did not reach the end, as with a stray continuation
    // byte, so trimming stops there.
    if (cp < 0 || next != end || !is_unicode_white_space(static_cast<char32_t>(cp))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

}  // namespace base::text
