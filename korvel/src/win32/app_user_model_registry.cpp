// Writes the application id's registration for the current user, and its icon file.
#include "win32/app_user_model_registry.hpp"

#include "base/os/app_folders.hpp"
#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/text_windows.hpp"
#include "win32/app_user_model.hpp"

#include <windows.h>

namespace korvel::win32 {

namespace {

using base::os::wide;

Result<Unit> write_entry(const RegistryEntry& e) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide(e.key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    return err("cannot create HKCU\\" + e.key + ": " + base::os::win32_error_text(static_cast<DWORD>(status)));
  const std::wstring name = wide(e.name);
  const std::wstring value = wide(e.value);
  status = RegSetValueExW(key, e.name.empty() ? nullptr : name.c_str(), 0, e.expandable ? REG_EXPAND_SZ : REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    return err("cannot write HKCU\\" + e.key + ": " + base::os::win32_error_text(static_cast<DWORD>(status)));
  return Unit{};
}

}  // namespace

Result<Unit> register_app_user_model(const NotificationSender& sender) {
  auto entries = app_user_model_entries(sender.app_id, sender.display_name);
  if (!entries) return err(entries.error());
  // The icon first: the registration names it, and a missing file shows no icon.
  auto local = base::os::make_known_folders()->local_app_data();
  if (!local) return err("cannot find the local application data folder: " + local.error());
  auto icon = *local / base::os::path_from_utf8(sender.app_id) / kSenderIconFile;
  if (auto written = write_file_if_different(icon, sender.icon_png); !written) return err(written.error());
  for (const auto& e : *entries)
    if (auto r = write_entry(e); !r) return r;
  return Unit{};
}

}  // namespace korvel::win32
