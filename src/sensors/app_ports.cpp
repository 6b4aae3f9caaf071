/*
 * Adapts the sensors' host interface to the framework's application handle and the shared caches,
 * and answers the two info commands from those caches.
 */
#include "sensors/app_ports.hpp"

#include "sensors/monitor/sensor.hpp"
#include "sensors/network/sensor.hpp"
#include "sensors/sensor_change_sender.hpp"

namespace varn::sensors {

void AppSensorHost::emit(std::string_view event, std::string payload_json) {
  // The payload is our own writer's output; should it ever not parse, nothing is sent.
  auto payload = korvel::Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_discarded()) (void)app_.emit(event, std::move(payload));
}

void AppSensorHost::send_sensor_event(SensorEvent event) {
  // Without a sender the event is dropped, and the result of a send is ignored.
  if (stores_.sender) (void)stores_.sender->send(std::move(event));
}

void get_monitor_info_command(korvel::Invocation& call, const MonitorCache& cache) {
  call.resolver().respond(monitor_info_reply(cache));
}

void get_network_info_command(korvel::Invocation& call, const NetworkCache& cache) {
  auto reply = get_network_info(cache);
  // An error reading is rejected with its text; a value is passed on as raw JSON.
  if (!reply) return (void)call.resolver().reject(std::move(reply).error());
  call.resolver().resolve_raw_json(std::move(reply).value());
}

}  // namespace varn::sensors
