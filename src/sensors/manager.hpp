#pragma once
// The sensor manager and the two sensor caches.
#include "base/runtime/channel.hpp"
#include "sensors/cache.hpp"
#include "sensors/sensor.hpp"

#include <memory>
#include <vector>

namespace varn::sensors {

// The monitor sensor's latest list, or its error text.
class MonitorCache : public SensorCache<std::vector<MonitorInfo>> {};

// The network sensor's latest picture, or its error text.
class NetworkCache : public SensorCache<NetworkInfo> {};

// The sending side of the sensor-change channel, registered as shared state before the sensors
// start; the activity pipeline owns the only receiver.
struct SensorChangeSender {
  base::ChannelSender<SensorEvent> sender;
  // Never blocks; false (the event dropped) when the receiver is gone.
  bool send(SensorEvent event) const { return sender.send(std::move(event)); }
};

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
