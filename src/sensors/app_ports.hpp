#pragma once
// The sensors' ports on the running program: their view of the application, backed by the
// framework's application handle, and the commands that answer from the sensor caches.
#include "sensors/cache.hpp"
#include "sensors/sensor.hpp"

#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>

namespace varn::sensors {

class AppSensorHost final : public SensorHost {
 public:
  explicit AppSensorHost(korvel::AppHandle app) : app_(std::move(app)) {}

  // Both caches are registered at start-up; a missing one is the framework's fatal error.
  MonitorCache& monitor_cache() override { return *app_.state<MonitorCache>(); }
  NetworkCache& network_cache() override { return *app_.state<NetworkCache>(); }
  // A payload that does not parse as JSON is dropped.
  void emit(std::string_view event, std::string payload_json) override;
  void send_sensor_event(SensorEvent event) override;

  const korvel::AppHandle& handle() const { return app_; }

 private:
  korvel::AppHandle app_;
};

// The commands "get_monitor_info" and "get_network_info", with the cache the dispatcher took as
// `state`: the cached reading, or its error text. On the main thread; they only copy.
void get_monitor_info_command(korvel::Invocation& call, const MonitorCache& cache);
void get_network_info_command(korvel::Invocation& call, const NetworkCache& cache);

}  // namespace varn::sensors
