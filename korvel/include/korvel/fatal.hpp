#pragma once
#include <string_view>

namespace korvel {

// Ends the process with exit code 101; the message goes to standard error only, never to the log.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace korvel
