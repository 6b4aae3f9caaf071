#pragma once
// The sending side of the sensor-change channel, registered as shared state before the sensors
// start; the activity pipeline owns the only receiver.
#include "base/runtime/channel.hpp"
#include "sensors/sensor_event.hpp"

#include <utility>

namespace varn::sensors {

struct SensorChangeSender {
  base::ChannelSender<SensorEvent> sender;
  // Never blocks; false (the event dropped) when the receiver is gone.
  bool send(SensorEvent event) const { return sender.send(std::move(event)); }
};

}  // namespace varn::sensors
