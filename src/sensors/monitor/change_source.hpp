#pragma once
// Where display changes are announced: a hidden window's display-change message on Windows,
// DRM hot-plug uevents on Linux. The source runs on the sensor's watcher thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn::sensors {

// Log and error texts of a source's start-up failures.
struct WatcherTexts {
  std::string_view panicked_after_failure;  // "{}" is the failure's description
  std::string_view panicked_during_startup;
  std::string_view exited_before_report;
};

class DisplayChangeSource {
 public:
  using Report = std::function<void(std::optional<std::string> error)>;
  using Changed = std::function<void()>;

  virtual ~DisplayChangeSource() = default;
  // On the watcher thread: sets up watching, then calls `report(nullopt)` and delivers every
  // change through `changed` until quit(); or calls `report(error text)` and returns.
  virtual void run(const Report& report, const Changed& changed) = 0;
  // From another thread, after a successful report: makes run() return. Failures are ignored.
  virtual void quit() noexcept = 0;
  virtual const WatcherTexts& texts() const = 0;
};

}  // namespace varn::sensors
