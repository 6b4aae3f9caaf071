#pragma once
// Windows: display changes from a hidden window's WM_DISPLAYCHANGE.
#include "sensors/monitor/change_source.hpp"

#include <atomic>
#include <cstdint>

namespace varn::sensors {

inline constexpr wchar_t kWatcherWindowClass[] = L"PlovantiMonitorWatcher";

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
