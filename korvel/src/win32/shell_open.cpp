#include "win32/shell_open.hpp"

#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/text_windows.hpp"

#include <windows.h>
#include <shellapi.h>

namespace korvel::win32 {

Result<Unit> open_folder(const std::string& path) {
  const std::wstring w = base::os::wide(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  // Opening a file through the shell would run it if it were a program; folders only.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return err("cannot open " + path + ": not a folder");
  return shell_open(w, path);
}

Result<Unit> shell_open(const std::wstring& target, const std::string& shown) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialogs: a failure comes back as a text.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return err("cannot open " + shown + ": " + base::os::win32_error_text(GetLastError()));
  return Unit{};
}

}  // namespace korvel::win32
