#pragma once
// Activity reporting on the running program: the ports backed by the framework and the API
// client, the start of every activity task, and the page's activity commands.
//
//   auto [sensor_tx, sensor_rx] = Channel<sensors::SensorEvent>::create();
//   auto reporting = start_activity_reporting(app, api_client, std::move(sensor_rx), recovery, stores,
//                                             {.runtime = &rt});
// It starts, in this order, the heartbeat controller, the two reset tasks (with the office
// and booking listeners) and the pipeline, each on the task runtime.
#include "activity/heartbeat.hpp"
#include "activity/pipeline.hpp"
#include "activity/ports.hpp"
#include "api/client.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/task_runtime.hpp"

#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>

#include <memory>

namespace varn::activity {

class ApiServicePort final : public ServicePort {
 public:
  explicit ApiServicePort(std::shared_ptr<api::ApiClient> api) : api_(std::move(api)) {}
  base::Result<std::string, CallError> get_access_token() override;
  base::Result<CallAnswer, CallError> post_json(std::string_view path, std::string_view access_token, std::string body,
                                                std::shared_ptr<net::CancelSignal> cancel) override;
  std::string backend_returned_text(int status) const override;

 private:
  std::shared_ptr<api::ApiClient> api_;
};

class AppEventPort final : public EventPort {
 public:
  explicit AppEventPort(korvel::AppHandle app) : app_(std::move(app)) {}
  void emit(std::string_view event, base::json::Json payload) override { (void)app_.emit(event, std::move(payload)); }

 private:
  korvel::AppHandle app_;
};

// The framework's notification service; it encodes the texts for the desktop's format.
class AppDesktopNotifier final : public DesktopNotifier {
 public:
  explicit AppDesktopNotifier(korvel::AppHandle app) : app_(std::move(app)) {}
  base::Result<base::Unit> show(const std::string& title, const std::string& body) override;

 private:
  korvel::AppHandle app_;
};

// The desktop notifier of this platform: the framework's notification service.
std::shared_ptr<DesktopNotifier> make_desktop_notifier(const korvel::AppHandle& app);

// What the activity tasks run on, beyond the application; tests hand in a manual clock, a
// runtime of their own and short timings.
struct ActivityReportingDeps {
  const base::Clock* clock = &base::RealClock::instance();
  base::TaskRuntime* runtime = nullptr;  // required: what every activity task runs on
  HeartbeatTiming heartbeat{};
  PipelineTiming pipeline{};
  std::shared_ptr<DesktopNotifier> notifications;  // default: the platform's
};

// The logs, caches and detected office the tasks write and the page's commands read; made once
// by the start-up code, which also registers them for the commands.
struct ActivityStores {
  std::shared_ptr<ActivityLog> activity_log;
  std::shared_ptr<PresenceDetectionLog> presence_log;
  std::shared_ptr<DetectedOfficeState> detected_office;
  std::shared_ptr<sensors::NetworkCache> network_cache;
  std::shared_ptr<sensors::MonitorCache> monitor_cache;
};

struct ActivityReporting {
  base::TaskHandle heartbeat_controller;
  base::TaskHandle office_reset;
  base::TaskHandle booking_reset;
  base::TaskHandle pipeline;
};

// Writes to `stores`; needs the TokenProvider inside `api`. `recovery` ends the session after an HTTP 401; the
// tasks run on `reporting.runtime`.
ActivityReporting start_activity_reporting(const korvel::AppHandle& app, std::shared_ptr<api::ApiClient> api,
                                           base::ChannelReceiver<sensors::SensorEvent> sensor_events,
                                           SessionRecovery recovery, ActivityStores stores,
                                           ActivityReportingDeps reporting);

// The commands "get_activity_log", "get_detected_office" and "get_presence_detections", with
// the state object the dispatcher took as `state`. None can fail.
void get_activity_log_command(korvel::Invocation& call, ActivityLog& log);
void get_detected_office_command(korvel::Invocation& call, const DetectedOfficeState& office);
void get_presence_detections_command(korvel::Invocation& call, PresenceDetectionLog& log);

}  // namespace varn::activity
