// The log level from the environment, read as UTF-16 (the narrow environment would pass it
// through the ANSI code page).
#include "base/logging/config.hpp"

#include <windows.h>

#include <iterator>
#include <string>

namespace base::log {

LevelFilter log_level_from_environment(std::string_view variable) {
  // The variable's name is ASCII, so widening each byte is its UTF-16 form.
  const std::wstring name(variable.begin(), variable.end());
  // Only ASCII can name a level; anything else (unpaired surrogates included) gives Info.
  wchar_t buffer[16];
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return parse_log_level(std::nullopt);
  if (n >= std::size(buffer)) return LevelFilter::Info;
  std::string text;
  for (DWORD i = 0; i < n; ++i) {
    if (buffer[i] > 0x7F) return LevelFilter::Info;
    text.push_back(static_cast<char>(buffer[i]));
  }
  return parse_log_level(text);
}

}  // namespace base::log
