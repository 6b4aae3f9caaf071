#pragma once
// The Windows side of the URL-scheme registration: the entries of url_scheme.hpp written for the
// current user, naming the running program file. Windows only.
#include <korvel/result.hpp>

#include <string>
#include <vector>

namespace korvel::win32 {

// Every scheme is tried; the failures are joined by "; ".
Result<Unit> register_url_schemes(const std::vector<std::string>& schemes, const std::string& identifier);

}  // namespace korvel::win32
