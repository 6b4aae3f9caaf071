#pragma once
// The shell's "open" for the opener: folders and allowed links, never a program file.
// Windows only.
#include <korvel/result.hpp>

#include <string>

namespace korvel::win32 {

// Opens a folder; anything else fails ("not a folder"), as the shell would run a program.
Result<Unit> open_folder(const std::string& path);
// Hands `target` to the shell's "open"; a failure names it as `shown`, without a dialog.
Result<Unit> shell_open(const std::wstring& target, const std::string& shown);

}  // namespace korvel::win32
