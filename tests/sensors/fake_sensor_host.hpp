#pragma once
// A recording stand-in for the application as the sensors see it (SensorHost).
#include "sensors/cache.hpp"
#include "sensors/sensor.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace varn::sensors::testing {

class FakeSensorHost : public SensorHost {
 public:
  struct Emitted {
    std::string event;
    std::string payload;
  };

  MonitorCache& monitor_cache() override { return monitor_cache_; }
  NetworkCache& network_cache() override { return network_cache_; }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), std::move(payload)});
  }
  void send_sensor_event(SensorEvent event) override {
    std::lock_guard lock(mutex_);
    if (channel_open_) sent_.push_back(std::move(event));
  }

  // Simulates the pipeline's receiver going away: later events are dropped.
  void close_channel() {
    std::lock_guard lock(mutex_);
    channel_open_ = false;
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::vector<SensorEvent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    emitted_.clear();
    sent_.clear();
  }

 private:
  MonitorCache monitor_cache_;
  NetworkCache network_cache_;
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::vector<SensorEvent> sent_;
  bool channel_open_ = true;
};

}  // namespace varn::sensors::testing
