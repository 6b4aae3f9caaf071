#pragma once
// Linux: monitors from the DRM connectors in sysfs.
#include "sensors/monitor/display_port.hpp"

#include <filesystem>
#include <vector>

namespace varn::sensors {

inline constexpr char kSysClassDrm[] = "/sys/class/drm";

// Each connected connector of each card is a monitor, with a display-style device path
// ("\\?\DISPLAY#<model>#<connector>#{...}") so the portable enumeration treats it as on
// Windows; eDP, LVDS and DSI connectors are reported as built-in targets. A missing root
// gives an empty picture.
class SysfsDisplayPort final : public DisplayEnumerationPort {
 public:
  explicit SysfsDisplayPort(std::filesystem::path drm_root = kSysClassDrm);

  // Takes a fresh look at sysfs; the other two calls answer from the latest look, so one
  // enumeration sees one picture.
  std::vector<DisplayTargetRow> active_targets() override;
  std::vector<DisplayAdapter> display_devices() override;
  std::optional<std::vector<std::uint8_t>> read_display_value(std::string_view model, std::string_view instance,
                                                              std::string_view value_name) override;

 private:
  struct Connector {
    std::string card;
    std::string name;  // "card0-DP-1"
    std::string model;
    std::uint32_t output_technology = 0;
    std::vector<std::uint8_t> edid;
    std::string device_id;
  };
  void scan();

  std::filesystem::path root_;
  std::vector<std::string> cards_;
  std::vector<Connector> connectors_;
  bool scanned_ = false;
};

}  // namespace varn::sensors
