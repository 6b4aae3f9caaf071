#pragma once
#include "base/os/device_id.hpp"

#include <filesystem>

namespace base::os {

// The id of an application derived from a machine-id file, as GUID text.
class MachineIdDeviceIdSource final : public DeviceIdSource {
 public:
  explicit MachineIdDeviceIdSource(const Id128& app_id, std::filesystem::path machine_id_path = "/etc/machine-id");
  Result<std::string> read_device_id() override;

 private:
  Id128 app_id_;
  std::filesystem::path path_;
};

}  // namespace base::os
