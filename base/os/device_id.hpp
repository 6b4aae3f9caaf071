#pragma once
// The device identifier sent to the service as "deviceId": on Windows the machine GUID from the
// registry; on Linux an identifier derived for the program's application UUID from
// /etc/machine-id, so the raw machine id (which other software treats as confidential) never
// leaves the computer.
#include "base/os/registry.hpp"
#include "base/runtime/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base::os {

inline constexpr std::string_view kMachineGuidKey = "SOFTWARE\\Microsoft\\Cryptography";
inline constexpr std::string_view kMachineGuidValue = "MachineGuid";

using Id128 = std::array<std::uint8_t, 16>;

class DeviceIdSource {
 public:
  virtual ~DeviceIdSource() = default;
  // Reads the identifier afresh; the error describes why it could not be read.
  virtual Result<std::string> read_device_id() = 0;
};

// The platform's own source: the registry's machine GUID on Windows; on Linux the id of
// `linux_app_id` derived from /etc/machine-id.
std::unique_ptr<DeviceIdSource> make_device_id_source(const Id128& linux_app_id);

// "MachineGuid" under HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography, as text.
Result<std::string> read_machine_guid(Registry& registry);

// The 128-bit id in a machine-id file: 32 hexadecimal digits and an optional final line feed.
// All zeros (an uninitialised id) is refused.
Result<Id128> parse_machine_id(std::string_view content);

// The id of app derived from the machine id the way systemd derives application-specific ids:
// HMAC-SHA256 keyed by the machine id over the application id, the first 16 bytes of it
// marked as a version-4 UUID.
Result<Id128> app_specific_id(const Id128& machine_id, const Id128& app_id);

// Lower-case GUID text in the form MachineGuid holds: 8-4-4-4-12 hexadecimal digits, no braces.
std::string format_guid(const Id128& id);

}  // namespace base::os
