#pragma once
// Windows: monitors from the display configuration, display-device enumeration and the
// registry's EDID values; changes from a hidden window's WM_DISPLAYCHANGE.
#include "os/platform/registry_windows.hpp"
#include "sensors/monitor/change_source.hpp"
#include "sensors/monitor/display_port.hpp"

#include <atomic>
#include <cstdint>

namespace varn::sensors {

inline constexpr wchar_t kWatcherWindowClass[] = L"PlovantiMonitorWatcher";

class WindowsDisplayPort final : public DisplayEnumerationPort {
 public:
  std::vector<DisplayTargetRow> active_targets() override;
  std::vector<DisplayAdapter> display_devices() override;
  std::optional<std::vector<std::uint8_t>> read_display_value(std::string_view model, std::string_view instance,
                                                              std::string_view value_name) override;

 private:
  std::unique_ptr<platform::Registry> registry_ = platform::make_registry();
};

// The hidden window "PlovantiMonitorWatcher" and its message loop on the watcher thread.
class WindowsDisplayChangeSource final : public DisplayChangeSource {
 public:
  void run(const Report& report, const Changed& changed) override;
  void quit() noexcept override;
  const WatcherTexts& texts() const override;

 private:
  std::atomic<std::uint32_t> thread_id_{0};
};

}  // namespace varn::sensors
