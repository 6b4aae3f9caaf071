#include "base/os/platform/text_windows.hpp"

#include "base/text/utf.hpp"

namespace base::os {
namespace {

// wchar_t is a UTF-16 unit on Windows.
std::wstring units_to_wide(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }

}  // namespace

std::wstring wide(std::string_view utf8) { return units_to_wide(text::utf8_to_utf16_lossy(utf8)); }

std::string narrow(std::wstring_view utf16) {
  return text::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

Result<std::wstring> wide_exact(std::string_view utf8) {
  auto units = text::utf8_to_utf16(utf8);
  if (!units) return err(units.error());
  return units_to_wide(*units);
}

}  // namespace base::os
