/*
 * Supplies the display picture from Win32. active_targets asks the display configuration for its
 * active paths and resolves each target's device path, friendly name and output technology.
 * display_devices walks every adapter and the monitors attached to it. read_display_value reads a
 * binary value from a monitor's Device Parameters registry key. Each call queries the system
 * afresh; nothing is kept between calls except the registry handle.
 */
#include "sensors/monitor/platform/display_port_windows.hpp"

#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/text_windows.hpp"
#include "sensors/monitor/edid.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
namespace varn::sensors {
namespace {

// A fixed-size UTF-16 field up to its first zero unit, or the whole field when it has none.
template <std::size_t N>
std::wstring_view wide_until_nul(const wchar_t (&field)[N]) {
  // wcsnlen stops at N, so a field without a terminator is taken whole rather than read past its
  // end.
  return std::wstring_view(field, wcsnlen(field, N));
}

// A fixed-size UTF-16 field as UTF-8, unpaired surrogates replaced.
template <std::size_t N>
std::string wide_buffer_to_string(const wchar_t (&field)[N]) {
  return base::os::narrow(wide_until_nul(field));
}

// The bytes of one value of `key` under HKEY_LOCAL_MACHINE; none when the key or the value is
// missing, cannot be read, or is too short to be an EDID.
std::optional<std::vector<std::uint8_t>> read_binary_value(base::os::Registry& registry, const std::string& key,
                                                           std::string_view value_name) {
  auto value = registry.read_value(base::os::RegistryHive::LocalMachine, key, value_name);
  // Data shorter than one EDID base block is treated as absent, so callers never receive a
  // truncated EDID.
  if (!value.ok() || value->data.size() < kEdidBaseBlockSize) return std::nullopt;
  return std::move(value->data);
}

}  // namespace

// Keeps the portable constant in step with the Win32 error code that the lambdas below can return.
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);

std::vector<DisplayTargetRow> WindowsDisplayPort::active_targets() {
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  UINT32 paths_returned = 0;
  // query_display_config takes a size query and a fill step, each returning the raw Win32 status.
  // A false result means the configuration could not be read, and no rows are returned.
  const bool read = query_display_config(
      [](std::uint32_t& path_count, std::uint32_t& mode_count) -> std::uint32_t {
        UINT32 p = 0, m = 0;
        LONG rc = GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &p, &m);
        path_count = p;
        mode_count = m;
        return static_cast<std::uint32_t>(rc);
      },
      [&](std::uint32_t path_count, std::uint32_t mode_count) -> std::uint32_t {
        paths.assign(path_count, DISPLAYCONFIG_PATH_INFO{});
        modes.assign(mode_count, DISPLAYCONFIG_MODE_INFO{});
        // Passed in as the buffer's capacity; QueryDisplayConfig updates it to the number of paths
        // it actually filled.
        paths_returned = path_count;
        UINT32 modes_returned = mode_count;
        return static_cast<std::uint32_t>(QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &paths_returned, paths.data(),
                                                             &modes_returned, modes.data(), nullptr));
      });
  if (!read) return {};
  std::vector<DisplayTargetRow> rows;
  // Bounded by both counts, so a returned count larger than the buffer cannot index past it.
  for (UINT32 i = 0; i < paths_returned && i < paths.size(); ++i) {
    DISPLAYCONFIG_TARGET_DEVICE_NAME name{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    name.header.size = sizeof name;
    name.header.adapterId = paths[i].targetInfo.adapterId;
    name.header.id = paths[i].targetInfo.id;
    // A target whose name cannot be fetched, or that has an empty device path, is skipped instead
    // of failing the whole list.
    if (DisplayConfigGetDeviceInfo(&name.header) != ERROR_SUCCESS) continue;
    std::string path = wide_buffer_to_string(name.monitorDevicePath);
    if (path.empty()) continue;
    rows.push_back({std::move(path), wide_buffer_to_string(name.monitorFriendlyDeviceName),
                    static_cast<std::uint32_t>(name.outputTechnology)});
  }
  return rows;
}

std::vector<DisplayAdapter> WindowsDisplayPort::display_devices() {
  std::vector<DisplayAdapter> adapters;
  // Adapter indices run from zero until EnumDisplayDevicesW fails; the inner loop does the same
  // for the monitors of each adapter.
  for (DWORD a = 0;; ++a) {
    DISPLAY_DEVICEW adapter{};
    adapter.cb = sizeof adapter;
    if (!EnumDisplayDevicesW(nullptr, a, &adapter, 0)) break;
    DisplayAdapter entry{wide_buffer_to_string(adapter.DeviceName), {}};
    for (DWORD m = 0;; ++m) {
      DISPLAY_DEVICEW monitor{};
      monitor.cb = sizeof monitor;
      // With EDD_GET_DEVICE_INTERFACE_NAME, DeviceID holds the monitor's device interface path,
      // the same form as the target paths from active_targets.
      if (!EnumDisplayDevicesW(adapter.DeviceName, m, &monitor, EDD_GET_DEVICE_INTERFACE_NAME)) break;
      entry.monitors.push_back({wide_buffer_to_string(monitor.DeviceName), wide_buffer_to_string(monitor.DeviceString),
                                wide_buffer_to_string(monitor.DeviceID)});
    }
    adapters.push_back(std::move(entry));
  }
  return adapters;
}

std::optional<std::vector<std::uint8_t>> WindowsDisplayPort::read_display_value(std::string_view model,
                                                                                std::string_view instance,
                                                                                std::string_view value_name) {
  // The model and instance segments come from a monitor device path and select that monitor's
  // instance key under Enum\DISPLAY.
  const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\" + std::string(model) + "\\" +
                          std::string(instance) + "\\Device Parameters";
  return read_binary_value(*registry_, key, value_name);
}

std::shared_ptr<DisplayEnumerationPort> make_platform_display_port() { return std::make_shared<WindowsDisplayPort>(); }

}  // namespace varn::sensors
