#pragma once
// Base64 with the URL-safe alphabet (A-Z a-z 0-9 - _) and no padding, as PKCE and JWTs use it.
// Decoding is strict: padding, other characters, a length of 4n+1 and set trailing bits fail,
// so every byte string has exactly one accepted text.
#include "base/runtime/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base::text {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// The decoded bytes.
Result<std::string> base64url_decode(std::string_view text);

}  // namespace base::text
