#pragma once
// UTF-8 / UTF-16 conversions. Texts from the OS (Win32 UTF-16, registry bytes, helper output)
// cross here; the lossy forms replace every ill-formed unit with U+FFFD, the strict forms fail.
#include "base/runtime/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace base::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// UTF-16 to UTF-8; a lone surrogate fails.
Result<std::string> utf16_to_utf8(std::u16string_view units);

// UTF-8 to UTF-16; ill-formed input fails.
Result<std::u16string> utf8_to_utf16(std::string_view bytes);
// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view bytes);

// Little-endian UTF-16 bytes (as Windows stores text in blobs) to UTF-16 units; an odd
// byte count fails.
Result<std::u16string> utf16le_bytes(std::string_view bytes);

// Appends the UTF-8 form of a scalar value (callers pass valid scalar values).
void append_utf8(std::string& out, char32_t cp);

// Decodes one code point at `pos`; on success advances `pos` and returns it, on an ill-formed
// sequence advances past the maximal ill-formed subsequence and returns -1.
std::int32_t decode_utf8(std::string_view bytes, std::size_t& pos) noexcept;

}  // namespace base::text
