#pragma once
// Activity reporting on the running program: the ports backed by the framework and the API
// client, and the start of every activity task.
//
//   auto [sensor_tx, sensor_rx] = Channel<sensors::SensorEvent>::create();
//   app.manage(std::make_shared<sensors::SensorChangeSender>(sensor_tx));  // (setup's own)
//   auto reporting = start_activity_reporting(app, api_client, std::move(sensor_rx), recovery);
// It starts, in this order, the heartbeat controller, the two reset tasks (with the office
// and booking listeners) and the pipeline, each on the task runtime.
#include "activity/heartbeat.hpp"
#include "activity/pipeline.hpp"
#include "activity/ports.hpp"
#include "api/client.hpp"
#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"

#include <korvel/handle.hpp>

#include <memory>

namespace varn::activity {

class ApiServicePort final : public ServicePort {
 public:
  explicit ApiServicePort(std::shared_ptr<api::ApiClient> api) : api_(std::move(api)) {}
  Result<std::string, CallError> get_access_token() override;
  Result<CallAnswer, CallError> post_json(std::string_view path, std::string_view access_token,
                                          std::string body, std::shared_ptr<net::CancelSignal> cancel) override;
  std::string backend_returned_text(int status) const override;

 private:
  std::shared_ptr<api::ApiClient> api_;
};

class AppEventPort final : public EventPort {
 public:
  explicit AppEventPort(korvel::AppHandle app) : app_(std::move(app)) {}
  void emit(std::string_view event, json::Json payload) override { (void)app_.emit(event, std::move(payload)); }

 private:
  korvel::AppHandle app_;
};

// The framework's notification service; it encodes the texts for the desktop's format.
class AppNotificationPort final : public NotificationPort {
 public:
  explicit AppNotificationPort(korvel::AppHandle app) : app_(std::move(app)) {}
  Result<Unit> show(const std::string& title, const std::string& body) override;

 private:
  korvel::AppHandle app_;
};

// The booking notifications' port on this platform: the framework's notification service.
std::shared_ptr<NotificationPort> make_booking_notification_port(const korvel::AppHandle& app);

struct ActivityOptions {
  const Clock* clock = &RealClock::instance();
  TaskRuntime* runtime = nullptr;  // default: the process's runtime
  HeartbeatTiming heartbeat;
  Duration debounce = std::chrono::seconds(10);
  Duration tick = std::chrono::seconds(60);
  std::shared_ptr<NotificationPort> notifications;  // default: the platform's
};

struct ActivityReporting {
  TaskHandle heartbeat_controller;
  TaskHandle office_reset;
  TaskHandle booking_reset;
  TaskHandle pipeline;
};

// Needs the registered ActivityLog, PresenceDetectionLog, DetectedOfficeState, both caches,
// and the TokenProvider inside `api`. `recovery` ends the session after an HTTP 401.
ActivityReporting start_activity_reporting(const korvel::AppHandle& app, std::shared_ptr<api::ApiClient> api,
                                           ChannelReceiver<sensors::SensorEvent> sensor_events,
                                           SessionRecovery recovery, ActivityOptions options = {});

}  // namespace varn::activity
