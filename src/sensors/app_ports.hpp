#pragma once
// The sensors' ports on the running program: their view of the application, backed by the
// framework's application handle, and the commands that answer from the sensor caches.
#include "sensors/cache.hpp"
#include "sensors/sensor.hpp"
#include "sensors/sensor_change_sender.hpp"

#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>

namespace varn::sensors {

// The caches the sensors write and the page's commands read, and the pipeline's channel.
struct SensorHostStores {
  std::shared_ptr<MonitorCache> monitor_cache;
  std::shared_ptr<NetworkCache> network_cache;
  std::shared_ptr<SensorChangeSender> sender;  // none: nothing goes to the pipeline
};

class AppSensorHost final : public SensorHost {
 public:
  AppSensorHost(korvel::AppHandle app, SensorHostStores stores) : app_(std::move(app)), stores_(std::move(stores)) {}

  MonitorCache& monitor_cache() override { return *stores_.monitor_cache; }
  NetworkCache& network_cache() override { return *stores_.network_cache; }
  // A payload that does not parse as JSON is dropped.
  void emit(std::string_view event, std::string payload_json) override;
  void send_sensor_event(SensorEvent event) override;

  const korvel::AppHandle& handle() const { return app_; }

 private:
  korvel::AppHandle app_;
  SensorHostStores stores_;
};

// The commands "get_monitor_info" and "get_network_info", with the cache the dispatcher took as
// `state`: the cached reading, or its error text. On the main thread; they only copy.
void get_monitor_info_command(korvel::Invocation& call, const MonitorCache& cache);
void get_network_info_command(korvel::Invocation& call, const NetworkCache& cache);

}  // namespace varn::sensors
