// Writes the URL schemes' registration for the current user.
#include "win32/url_scheme_registry.hpp"

#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/program_windows.hpp"
#include "base/os/platform/text_windows.hpp"
#include "win32/failed_call.hpp"
#include "win32/url_scheme.hpp"

#include <windows.h>

namespace korvel::win32 {

namespace {

using base::os::narrow;
using base::os::wide;

std::string os_text(DWORD code) { return base::os::win32_error_text(code); }

// The running program file, without a verbatim prefix on a drive path; empty when unknown.
std::string program_path() {
  auto file = base::os::program_file();
  if (!file) return {};
  return without_verbatim_prefix(narrow(*file));
}

Result<Unit> register_scheme(const std::string& scheme, const std::string& identifier, const std::string& program) {
  auto entries = url_scheme_entries(scheme, identifier, program);
  if (!entries) return err(entries.error());
  for (const auto& e : *entries) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide(e.key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return err("cannot create HKCU\\" + e.key + ": " + os_text(status));
    const std::wstring name = wide(e.name);
    const std::wstring value = wide(e.value);
    status = RegSetValueExW(key, e.name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return err("cannot write HKCU\\" + e.key + ": " + os_text(status));
  }
  return Unit{};
}

}  // namespace

Result<Unit> register_url_schemes(const std::vector<std::string>& schemes, const std::string& identifier) {
  const std::string program = program_path();
  if (program.empty()) return err(failed("GetModuleFileNameW"));
  std::string errors;
  for (const auto& scheme : schemes) {
    auto r = register_scheme(scheme, identifier, program);
    if (!r) errors += (errors.empty() ? "" : "; ") + r.error();
  }
  if (!errors.empty()) return err(errors);
  return Unit{};
}

}  // namespace korvel::win32
