#pragma once
// The interface both presence sensors implement, and what a sensor needs of the application.
#include "base/runtime/result.hpp"
#include "sensors/sensor_event.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace varn::sensors {

class MonitorCache;
class NetworkCache;

// The application as a sensor sees it: its cache, the page events and the sensor-change channel.
// Backed by the framework's application handle in the program and by a fake in tests.
// Every member may be called from any thread.
class SensorHost {
 public:
  virtual ~SensorHost() = default;
  virtual MonitorCache& monitor_cache() = 0;
  virtual NetworkCache& network_cache() = 0;
  // Emits `event` with an already serialised JSON payload to every page; failures are ignored.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Sends on the sensor-change channel when its sender is registered. Never blocks; an event
  // whose receiver is gone is dropped silently.
  virtual void send_sensor_event(SensorEvent event) = 0;
};

enum class SensorStatus { Stopped, Running };

class Sensor {
 public:
  virtual ~Sensor() = default;
  // Constant lower-case identifier, used in logs.
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual base::Result<base::Unit> start(std::shared_ptr<SensorHost> app) = 0;
  virtual base::Result<base::Unit> stop() = 0;
  virtual SensorStatus status() const = 0;
};

}  // namespace varn::sensors
