#pragma once
#include "base/os/device_id.hpp"

#include <filesystem>

namespace base::os {

// The application-specific id derived from a machine-id file, as GUID text.
class MachineIdDeviceIdSource final : public DeviceIdSource {
 public:
  explicit MachineIdDeviceIdSource(std::filesystem::path machine_id_path = "/etc/machine-id");
  Result<std::string> read_device_id() override;

 private:
  std::filesystem::path path_;
};

}  // namespace base::os
