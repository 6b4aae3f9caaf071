#pragma once
// The activity pipeline: keeps the newest sensor event of each kind while someone is signed
// in, uploads 10 s after the last change or at the minute tick, and applies the answer.
#include "activity/activity_log.hpp"
#include "activity/booking_notification.hpp"
#include "activity/detected_office.hpp"
#include "activity/heartbeat.hpp"
#include "activity/ports.hpp"
#include "activity/presence_log.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/interval.hpp"
#include "base/runtime/task.hpp"
#include "sensors/cache.hpp"
#include "sensors/sensor_event.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace varn::activity {

inline constexpr const char* kPipelineLogTarget = "korvel_app_lib::activity::pipeline";
inline constexpr const char* kActivityLogUpdated = "activity-log-updated";
inline constexpr const char* kPresenceDetectionsUpdated = "presence-detections-updated";
// The pipeline's task, as the runtime names it.
inline constexpr const char* kActivityPipelineTask = "activity_pipeline_task";

using sensors::SensorEvent;

ActivityKind kind_of(const SensorEvent& event);

// Holds the newest event of one kind that no upload has taken yet.
class PendingSlot {
 public:
  virtual ~PendingSlot() = default;
  virtual void put(SensorEvent event) = 0;
  virtual std::optional<SensorEvent> take() = 0;
};

class LatestEventSlot final : public PendingSlot {
 public:
  void put(SensorEvent event) override { held_ = std::move(event); }
  std::optional<SensorEvent> take() override { return std::exchange(held_, std::nullopt); }

 private:
  std::optional<SensorEvent> held_;
};

using PendingSlots = std::map<ActivityKind, std::unique_ptr<PendingSlot>>;
using LatestSnapshots = std::map<ActivityKind, SensorEvent>;
using TakenSnapshots = std::map<ActivityKind, SensorEvent>;

TakenSnapshots take_pending_snapshots(PendingSlots& slots);
// NetworkChanged before MonitorChanged, each when taken.
std::vector<ActivityKind> changed_kinds(const TakenSnapshots& taken);
std::vector<sensors::NetworkActivityItem> latest_network_items(const LatestSnapshots& latest);
std::vector<sensors::MonitorActivityItem> latest_monitor_items(const LatestSnapshots& latest);

struct PipelineTiming {
  base::Duration debounce = std::chrono::seconds(10);  // after the latest sensor change, before uploading
  base::Duration tick = std::chrono::seconds(60);      // sends again what did not reach the service
};

// Everything an upload works with; the pipeline owns it and lends it to each upload.
struct ActivityDeps {
  std::shared_ptr<ServicePort> service;
  std::shared_ptr<EventPort> events;
  std::shared_ptr<ActivityLog> activity_log;
  std::shared_ptr<PresenceDetectionLog> presence_log;
  std::shared_ptr<HeartbeatSignal> heartbeat;
  std::shared_ptr<DetectedOfficeEmitter> office;
  std::shared_ptr<BookingNotifier> booking;
  SessionRecovery recovery;
  Spawner spawn;
  // Read at a sign-in for the current readings.
  std::shared_ptr<sensors::NetworkCache> network_cache;
  std::shared_ptr<sensors::MonitorCache> monitor_cache;
  const base::Clock* clock = &base::RealClock::instance();
  PipelineTiming timing{};
};

// Tell every page to read its list again; the payload is null and a failure to emit is ignored.
void emit_activity_log_updated(EventPort& events);
void emit_presence_detections_updated(EventPort& events);

// Runs the recovery once; its failure is logged.
void pipeline_reauth_task(const SessionRecovery& recovery);

// One upload attempt (see the pipeline task). `session` is only peeked at.
void upload_activity(ActivityDeps& deps, PendingSlots& slots, const LatestSnapshots& latest,
                     const SessionSource& session);

class ActivityPipeline final : public base::StepTask {
 public:
  ActivityPipeline(ActivityDeps deps, base::ChannelReceiver<SensorEvent> events, std::unique_ptr<SessionSource> session,
                   base::Waker waker);
  base::Step step() override;

 private:
  void drain_sensor_events();
  void reset_pipeline();
  std::optional<SensorEvent> dispatch_sensor_event(SensorEvent event);
  bool resnapshot_sensors();
  void accept(SensorEvent event);

  ActivityDeps deps_;
  base::ChannelReceiver<SensorEvent> events_;
  std::unique_ptr<SessionSource> session_;
  PendingSlots slots_;
  LatestSnapshots latest_;
  std::optional<base::SteadyTime> deadline_;
  base::Interval minute_;
};

}  // namespace varn::activity
