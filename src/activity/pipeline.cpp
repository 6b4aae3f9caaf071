/*
 * Turns sensor events into activity uploads. Each kind has a slot holding its pending change,
 * emptied at upload, while latest_ keeps the last accepted event of each kind, which every upload
 * sends in full. Each accepted event restarts a debounce deadline, and upload_activity runs when
 * it passes or at each tick. An upload records an activity log entry, pauses the heartbeat and
 * posts. The answer is applied only if the same signed-in session is still current. A change of
 * the session state drops pending events, clears both logs and, when signed in, re-reads the
 * sensor caches.
 */
#include "activity/pipeline.hpp"

#include "activity/formats.hpp"
#include "base/logging/log.hpp"
#include "base/text/log_escape.hpp"
#include "net/http_client.hpp"
#include "sensors/monitor/monitor_json.hpp"
#include "sensors/network/network_json.hpp"

#include <variant>

namespace varn::activity {

ActivityKind kind_of(const SensorEvent& event) {
  // Any event that is not a network list counts as a monitor change.
  return std::holds_alternative<sensors::NetworkListEvent>(event) ? ActivityKind::NetworkChanged
                                                                  : ActivityKind::MonitorChanged;
}

TakenSnapshots take_pending_snapshots(PendingSlots& slots) {
  TakenSnapshots taken;
  // Each slot is emptied as it is read; an empty result means no kind changed since the last
  // upload.
  for (auto& [kind, slot] : slots)
    if (auto event = slot->take()) taken.emplace(kind, std::move(*event));
  return taken;
}

std::vector<ActivityKind> changed_kinds(const TakenSnapshots& taken) {
  std::vector<ActivityKind> kinds;
  // The kinds come out in a fixed order, networks before monitors.
  if (taken.count(ActivityKind::NetworkChanged)) kinds.push_back(ActivityKind::NetworkChanged);
  if (taken.count(ActivityKind::MonitorChanged)) kinds.push_back(ActivityKind::MonitorChanged);
  return kinds;
}

std::vector<sensors::NetworkActivityItem> latest_network_items(const LatestSnapshots& latest) {
  auto it = latest.find(ActivityKind::NetworkChanged);
  // With no network event accepted yet, the request sends an empty network list.
  if (it == latest.end()) return {};
  // The entry under NetworkChanged always holds a NetworkListEvent, because accept files each
  // event under its own kind_of.
  return std::get<sensors::NetworkListEvent>(it->second).items;
}

std::vector<sensors::MonitorActivityItem> latest_monitor_items(const LatestSnapshots& latest) {
  auto it = latest.find(ActivityKind::MonitorChanged);
  if (it == latest.end()) return {};
  return std::get<sensors::MonitorListEvent>(it->second).items;
}

void emit_activity_log_updated(EventPort& events) { events.emit(kActivityLogUpdated, nullptr); }
void emit_presence_detections_updated(EventPort& events) { events.emit(kPresenceDetectionsUpdated, nullptr); }

void pipeline_reauth_task(const SessionRecovery& recovery) {
  auto outcome = recovery();
  if (!outcome)
    base::log::error(kPipelineLogTarget, "Re-authentication after 401 failed: {}",
                     base::text::escape_for_log(outcome.error()));
}

namespace {

using Outcome = std::variant<ActivityResponse, CallError>;

Outcome send_activity(ServicePort& service, const ActivityRequest& request) {
  auto token = service.get_access_token();
  if (!token) return token.error();
  // No cancel signal is passed, so an upload runs to its end.
  auto answer = service.post_json(kActivityPath, *token, write_activity_body(request), nullptr);
  if (!answer) return answer.error();
  const int status = answer->status;
  if (status >= 200 && status <= 299) {
    // An answer that cannot be read or decoded still means the snapshot arrived.
    if (!answer->body) return ActivityResponse{};
    auto decoded = deserialize_activity_response(*answer->body);
    return decoded ? std::move(decoded).value() : ActivityResponse{};
  }
  if (status == 401) return CallError{CallError::Kind::Unauthorized, {}};
  // The transient flag lets upload_activity resend the snapshots for a status the net module
  // treats as temporary.
  return CallError{CallError::Kind::Other, service.backend_returned_text(status), net::is_transient_status(status)};
}

}  // namespace

void upload_activity(ActivityDeps& deps, PendingSlots& slots, const LatestSnapshots& latest,
                     const SessionSource& session) {
  ActivityLog& activity_log = *deps.activity_log;
  PresenceDetectionLog& presence_log = *deps.presence_log;

  TakenSnapshots taken = take_pending_snapshots(slots);
  // Nothing changed since the last upload: no log entry and no request.
  if (taken.empty()) return;
  // Both lists come from latest_, so an upload for a network change still carries the last
  // monitors, and kinds names what changed.
  auto networks = latest_network_items(latest);
  auto monitors = latest_monitor_items(latest);
  auto kinds = changed_kinds(taken);

  ActivityRequest request{{}, networks, monitors};
  const auto recorded = activity_log.record(std::move(kinds), std::move(networks), std::move(monitors));
  request.captured_at = recorded.captured_at;
  // The heartbeat stays paused unless this answer names an office.
  deps.heartbeat->pause();
  // Taken before the request so an answer that arrives after the session changed can be told
  // apart.
  const auto generation = session.peek().generation;

  Outcome outcome = send_activity(*deps.service, request);

  bool detection_added = false;
  bool unauthorized = false;
  const auto now = session.peek();
  // An answer for a session that ended or was replaced is ignored: no status is set, and its
  // snapshots are not put back.
  if (now.signed_in && now.generation == generation) {
    if (auto* answer = std::get_if<ActivityResponse>(&outcome)) {
      activity_log.set_status(recorded.id, ActivityStatus::sent());
      base::log::info(kPipelineLogTarget, "Activity upload: sent, {}",
                      answer->detected_office ? "office recognised" : "no office recognised");
      // Resumed before the office is stored, only when an office was recognised.
      if (answer->detected_office) deps.heartbeat->resume();
      deps.office->set_detected_office(answer->detected_office);
      auto notice = booking_notice_from_status(answer->booking_status, answer->detected_office);
      deps.booking->notify(notice);
      // record reports whether a new presence detection was added, which decides the second event
      // below.
      detection_added = presence_log.record(notice, answer->detected_office);
    } else {
      auto& error = std::get<CallError>(outcome);
      base::log::info(kPipelineLogTarget, "Activity upload: {}{}",
                      error.kind == CallError::Kind::Unauthorized ? "refused (401)"
                      : error.kind == CallError::Kind::Other      ? "failed: "
                                                                  : "not sent, kept for the next upload: ",
                      base::text::escape_for_log(error.kind == CallError::Kind::Unauthorized ? "" : error.text));
      switch (error.kind) {
        case CallError::Kind::NotAuthenticated:
        case CallError::Kind::Network:
          // The snapshots go back into their slots, so the next tick sends them again; the entry
          // gets no status.
          for (auto& [kind, event] : taken) slots.at(kind)->put(std::move(event));
          break;
        case CallError::Kind::Unauthorized:
          // The snapshots are dropped; recovery is started only after the page events below.
          activity_log.set_status(recorded.id, ActivityStatus::failed("Unauthorized"));
          unauthorized = true;
          break;
        case CallError::Kind::Other:
          activity_log.set_status(recorded.id, ActivityStatus::failed(std::move(error.text)));
          // A service that is briefly unavailable is met like a network failure: the entry says
          // why, and its snapshots go again at the next tick instead of waiting for a change.
          if (error.transient)
            for (auto& [kind, event] : taken) slots.at(kind)->put(std::move(event));
          break;
      }
    }
  }

  // Sent after every upload, even when the answer was ignored, since the entry was recorded either
  // way.
  emit_activity_log_updated(*deps.events);
  if (detection_added) emit_presence_detections_updated(*deps.events);

  if (unauthorized) {
    // The session is checked again, so recovery starts only for the session the request was made
    // under.
    const auto again = session.peek();
    if (again.signed_in && again.generation == generation)
      deps.spawn("pipeline re-authentication", [recovery = deps.recovery] { pipeline_reauth_task(recovery); });
  }
}

ActivityPipeline::ActivityPipeline(ActivityDeps deps, base::ChannelReceiver<SensorEvent> events,
                                   std::unique_ptr<SessionSource> session, base::Waker waker)
    : deps_(std::move(deps)),
      events_(std::move(events)),
      session_(std::move(session)),
      minute_(*deps_.clock, deps_.timing.tick) {
  // Both slots exist from construction, so slots.at finds a slot for either kind.
  slots_.emplace(ActivityKind::NetworkChanged, std::make_unique<LatestEventSlot>());
  slots_.emplace(ActivityKind::MonitorChanged, std::make_unique<LatestEventSlot>());
  (void)minute_.poll_tick();  // due at once; the first tick the loop sees is one period away
  deadline_.reset();
  // The session state at start is not a change, so step does not reset at once.
  session_->mark_seen();
  session_->set_waker(waker);
  events_.set_waker(waker);
}

base::Step ActivityPipeline::step() {
  if (session_->changed() || session_->closed()) {
    // Closing ends the task without the reset, even with a change pending.
    if (session_->closed()) return base::Step::finished();
    const bool signed_in = session_->mark_seen().signed_in;
    // Events queued under the previous session are dropped before the reset.
    drain_sensor_events();
    reset_pipeline();
    // After a sign-in the cached readings go up after one debounce, without waiting for the
    // sensors to report a change.
    if (signed_in && resnapshot_sensors()) deadline_ = deps_.clock->now() + deps_.timing.debounce;
    return base::Step::progress();
  }
  // One event per step.
  if (auto event = events_.try_recv()) {
    if (auto copy = dispatch_sensor_event(std::move(*event))) {
      accept(std::move(*copy));
      // Each accepted event pushes the deadline back, so a burst of events leads to one upload a
      // debounce after the last of them.
      deadline_ = deps_.clock->now() + deps_.timing.debounce;
    }
    return base::Step::progress();
  }
  if (events_.closed()) return base::Step::finished();
  if (deadline_ && deps_.clock->now() >= *deadline_) {
    deadline_.reset();
    // When the deadline and tick both come due, the tick's upload finds the slots already emptied
    // unless a failed upload put snapshots back.
    upload_activity(deps_, slots_, latest_, *session_);
    return base::Step::progress();
  }
  if (minute_.poll_tick()) {
    upload_activity(deps_, slots_, latest_, *session_);
    return base::Step::progress();
  }
  // Sleeps until the debounce deadline or the next tick, whichever comes first.
  return base::Step::idle(base::earliest(deadline_, minute_.next_deadline()));
}

void ActivityPipeline::drain_sensor_events() {
  while (events_.try_recv()) {
  }
}

void ActivityPipeline::reset_pipeline() {
  // Pending changes of the old session are discarded unsent.
  for (auto& [kind, slot] : slots_) (void)slot->take();
  latest_.clear();
  deadline_.reset();
  deps_.activity_log->clear();
  emit_activity_log_updated(*deps_.events);
  deps_.presence_log->clear();
  emit_presence_detections_updated(*deps_.events);
}

std::optional<SensorEvent> ActivityPipeline::dispatch_sensor_event(SensorEvent event) {
  // While signed out, events are dropped and latest_ is left as it was.
  if (!session_->peek().signed_in) return std::nullopt;
  // One copy goes to the slot for the next upload; the other is returned for latest_.
  SensorEvent copy = event;
  slots_.at(kind_of(event))->put(std::move(event));
  return copy;
}

void ActivityPipeline::accept(SensorEvent copy) {
  const auto kind = kind_of(copy);
  latest_.insert_or_assign(kind, std::move(copy));
}

bool ActivityPipeline::resnapshot_sensors() {
  std::optional<SensorEvent> network, monitor;
  // Either cache may be absent, or have no reading, and that kind is then skipped.
  if (deps_.network_cache) {
    auto reading = deps_.network_cache->read();
    if (reading) network = sensors::NetworkListEvent{sensors::network_items_from_info(*reading)};
  }
  if (deps_.monitor_cache) {
    auto reading = deps_.monitor_cache->read();
    if (reading) monitor = sensors::MonitorListEvent{sensors::recognized_monitor_items(*reading)};
  }
  bool accepted = false;
  // Goes through the same path as live events, so a signed-out session accepts nothing and the
  // result is false.
  for (auto* event : {&network, &monitor}) {
    if (!*event) continue;
    if (auto copy = dispatch_sensor_event(std::move(**event))) {
      accept(std::move(*copy));
      accepted = true;
    }
  }
  return accepted;
}

}  // namespace varn::activity
