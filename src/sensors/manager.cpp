/*
 * Starts the owned sensors against one shared host and reports whether any of them is running.
 */
#include "sensors/manager.hpp"

#include "base/logging/log.hpp"

namespace varn::sensors {

SensorManager::SensorManager(std::vector<std::unique_ptr<Sensor>> sensors) : sensors_(std::move(sensors)) {}

void SensorManager::start_all(const std::shared_ptr<SensorHost>& app) {
  for (auto& sensor : sensors_) {
    auto started = sensor->start(app);
    if (!started.ok()) {
      base::log::error(kManagerLogTarget, "Failed to start sensor '{}': {}", sensor->id(), started.error());
    }
  }
}

bool SensorManager::any_running() const {
  for (const auto& sensor : sensors_) {
    // Returns at the first running sensor; an empty list gives false.
    if (sensor->status() == SensorStatus::Running) return true;
  }
  return false;
}

}  // namespace varn::sensors
