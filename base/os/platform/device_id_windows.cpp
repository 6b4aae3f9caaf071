#include "base/os/device_id.hpp"

#include "base/os/platform/registry_windows.hpp"

namespace base::os {
namespace {

class MachineGuidSource final : public DeviceIdSource {
 public:
  Result<std::string> read_device_id() override { return read_machine_guid(*registry_); }

 private:
  std::unique_ptr<Registry> registry_ = make_registry();
};

}  // namespace

// The machine GUID is the id as it is; no application id goes into it.
std::unique_ptr<DeviceIdSource> make_device_id_source(const Id128&) { return std::make_unique<MachineGuidSource>(); }

}  // namespace base::os
