#pragma once
// Linux: display changes from DRM hot-plug uevents.
#include "sensors/monitor/change_source.hpp"

namespace varn::sensors {

// DRM uevents through a libudev monitor on the "drm" subsystem.
class UdevDisplayChangeSource final : public DisplayChangeSource {
 public:
  UdevDisplayChangeSource();
  ~UdevDisplayChangeSource() override;
  void run(const Report& report, const Changed& changed) override;
  void quit() noexcept override;
  const WatcherTexts& texts() const override;

 private:
  int quit_fd_ = -1;
};

}  // namespace varn::sensors
