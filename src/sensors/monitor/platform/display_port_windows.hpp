#pragma once
// Windows: monitors from the display configuration, display-device enumeration and the
// registry's EDID values.
#include "base/os/platform/registry_windows.hpp"
#include "sensors/monitor/display_port.hpp"

#include <cstdint>

namespace varn::sensors {

class WindowsDisplayPort final : public DisplayEnumerationPort {
 public:
  std::vector<DisplayTargetRow> active_targets() override;
  std::vector<DisplayAdapter> display_devices() override;
  std::optional<std::vector<std::uint8_t>> read_display_value(std::string_view model, std::string_view instance,
                                                              std::string_view value_name) override;

 private:
  std::unique_ptr<base::os::Registry> registry_ = base::os::make_registry();
};

}  // namespace varn::sensors
