#include "base/os/platform/registry_windows.hpp"

#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/text_windows.hpp"

#include <windows.h>

#include <climits>

namespace base::os {
namespace {

class WindowsRegistry final : public Registry {
 public:
  Result<RegistryValue, OsError> read_value(RegistryHive hive, std::string_view key, std::string_view name) override {
    HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY opened = nullptr;
    if (LSTATUS status = RegOpenKeyExW(root, wide(key).c_str(), 0, KEY_READ, &opened); status != ERROR_SUCCESS)
      return Err<OsError>{win32_error(static_cast<std::uint32_t>(status))};
    const std::wstring value_name = wide(name);
    auto value = query_growing([&](std::span<std::uint8_t> buffer) {
      DWORD type = 0;
      DWORD size = buffer.size() > ULONG_MAX ? ULONG_MAX : static_cast<DWORD>(buffer.size());
      const LSTATUS status = RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, buffer.data(), &size);
      return QueryAnswer{static_cast<std::uint32_t>(status), type, size};
    });
    RegCloseKey(opened);
    if (!value.ok()) return Err<OsError>{win32_error(value.error())};
    return std::move(value).value();
  }
};

}  // namespace

std::unique_ptr<Registry> make_registry() { return std::make_unique<WindowsRegistry>(); }

}  // namespace base::os
