#pragma once
// The running program's file, asked of the system once for every Windows adapter. No
// <windows.h> here.
#include <string>

#include "base/runtime/result.hpp"

namespace base::os {

// GetModuleFileNameW's full path of the running program, however long; on failure the
// system's text for GetLastError().
Result<std::wstring> program_file();

}  // namespace base::os
