#pragma once
// The one way the program ends on a fatal error, whichever floor meets it: the message and a
// line break on standard error, then exit code 101. Nothing of it reaches the log file, and no
// static destructor runs, since other threads may still be running.
#include <string_view>

namespace base {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace base
