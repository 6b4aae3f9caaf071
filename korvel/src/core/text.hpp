#pragma once
// Small text helpers of the framework core.
#include <string>
#include <string_view>

namespace korvel::detail {

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Control characters written as escapes, so a text taken from outside stays on one log line.
std::string escape_controls(std::string_view text);

}  // namespace korvel::detail
