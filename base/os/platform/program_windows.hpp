#pragma once
// The running program's file, asked of the system once for every Windows adapter. No
// <windows.h> here.
#include <string>

#include "runtime/result.hpp"

namespace varn::platform {

// GetModuleFileNameW's full path of the running program, however long; on failure the
// system's text for GetLastError().
Result<std::wstring> program_file();

}  // namespace varn::platform
