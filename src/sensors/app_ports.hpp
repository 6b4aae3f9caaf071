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

// The body of "get_monitor_info" for the dispatcher: takes `state` (the monitor cache) and
// answers with the cached list or its error text. Runs on the main thread; only copies.
void get_monitor_info_command(const korvel::Invocation& invocation);

}  // namespace varn::sensors
