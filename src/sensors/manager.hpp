#pragma once
// The sensor manager: owns both sensors and starts them.
#include "sensors/sensor.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace varn::sensors {

inline constexpr std::string_view kManagerLogTarget = "korvel_app_lib::sensors::manager";

// Owns the sensors for the life of the process, in the order they are started.
class SensorManager {
 public:
  explicit SensorManager(std::vector<std::unique_ptr<Sensor>> sensors);

  // Starts each sensor in order; a failure is logged and the next sensor still starts.
  void start_all(const std::shared_ptr<SensorHost>& app);

  // Detection runs when any sensor reports running (asked in list order).
  bool any_running() const;

  const std::vector<std::unique_ptr<Sensor>>& sensors() const { return sensors_; }

 private:
  std::vector<std::unique_ptr<Sensor>> sensors_;
};

}  // namespace varn::sensors
