#pragma once
// Trimming of Unicode White_Space (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) at the ends of UTF-8 text. Ill-formed bytes are
// never white space, so they stay.
#include <string_view>

namespace base::text {

bool is_unicode_white_space(char32_t cp) noexcept;

std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
std::string_view trim(std::string_view s) noexcept;

}  // namespace base::text
