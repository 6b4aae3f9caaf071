#pragma once
// UTF-8 and the wide (UTF-16) text of the Windows calls, both ways, written once for every
// adapter. No <windows.h> here.
#include <string>
#include <string_view>

#include "base/runtime/result.hpp"

namespace base::os {

// Ill-formed input becomes U+FFFD, so a text always gets through.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Fails on ill-formed UTF-8 instead, for texts that must reach the system as written.
Result<std::wstring> wide_exact(std::string_view utf8);

}  // namespace base::os
