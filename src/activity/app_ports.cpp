#include "activity/app_ports.hpp"

#include "auth/token_provider.hpp"

namespace varn::activity {

using base::err;
using base::Result;
using base::Unit;

namespace {

CallError call_error(const api::ApiError& e) {
  switch (e.kind) {
    case api::ApiError::Kind::NotAuthenticated: return {CallError::Kind::NotAuthenticated, {}};
    case api::ApiError::Kind::Unauthorized: return {CallError::Kind::Unauthorized, {}};
    case api::ApiError::Kind::Network: return {CallError::Kind::Network, e.text};
    // Tried again as a network failure is: the snapshots stay queued for the next attempt.
    case api::ApiError::Kind::Unavailable: return {CallError::Kind::Network, e.text};
    case api::ApiError::Kind::Other: break;
  }
  return {CallError::Kind::Other, e.text, e.transient};
}

std::unique_ptr<SessionSource> session_reader(const auth::TokenProvider& token_provider) {
  return std::make_unique<WatchSessionSource<auth::AuthState>>(token_provider.subscribe_auth_state());
}

// Stopping raises the loop's signal, which abandons a beat in flight at once, and ends its task.
class LoopHandle final : public HeartbeatLoopHandle {
 public:
  LoopHandle(base::TaskHandle task, std::shared_ptr<net::CancelSignal> stop)
      : task_(std::move(task)), stop_(std::move(stop)) {}
  void stop() override {
    stop_->cancel();
    task_.cancel();
  }

 private:
  base::TaskHandle task_;
  std::shared_ptr<net::CancelSignal> stop_;
};

}  // namespace

Result<std::string, CallError> ApiServicePort::get_access_token() {
  auto token = api_->token_provider()->get_access_token();
  if (!token) return base::Err<CallError>{call_error(token.error())};
  return std::move(token).value();
}

Result<CallAnswer, CallError> ApiServicePort::post_json(std::string_view path, std::string_view access_token,
                                                        std::string body, std::shared_ptr<net::CancelSignal> cancel) {
  auto answer = api_->post_json(path, access_token, std::move(body), std::move(cancel));
  if (!answer) return base::Err<CallError>{call_error(answer.error())};
  CallAnswer out{answer->status, std::nullopt};
  // A body cut short (time limit, broken connection, over the size limit) is unreadable.
  if (!answer->body_error) out.body = std::move(answer->body);
  return out;
}

std::string ApiServicePort::backend_returned_text(int status) const { return api::backend_returned_text(status); }

Result<Unit> AppDesktopNotifier::show(const std::string& title, const std::string& body) {
  auto shown = app_.notify({title, body});
  if (!shown) return err(shown.error());
  return Unit{};
}

std::shared_ptr<DesktopNotifier> make_desktop_notifier(const korvel::AppHandle& app) {
  return std::make_shared<AppDesktopNotifier>(app);
}

ActivityReporting start_activity_reporting(const korvel::AppHandle& app, std::shared_ptr<api::ApiClient> api,
                                           base::ChannelReceiver<sensors::SensorEvent> sensor_events,
                                           SessionRecovery recovery, ActivityStores stores,
                                           ActivityReportingDeps reporting) {
  base::TaskRuntime& rt = *reporting.runtime;
  const base::Clock& clock = *reporting.clock;
  auto token_provider = api->token_provider();
  auto service = std::make_shared<ApiServicePort>(api);
  auto events = std::make_shared<AppEventPort>(app);
  Spawner spawn = [&rt](std::string name, std::function<void()> work) { rt.spawn(std::move(name), std::move(work)); };
  ActivityReporting out;

  auto [signal_tx, signal_rx] = base::Channel<bool>::create();
  HeartbeatDeps beat{service, recovery, spawn, &clock, reporting.heartbeat};
  HeartbeatLoopStarter start_loop = [beat, token_provider, &rt, &clock]() -> std::unique_ptr<HeartbeatLoopHandle> {
    auto stop = std::make_shared<net::CancelSignal>();
    base::Waker waker;
    auto task = rt.spawn_task(
        kHeartbeatLoopTask, std::make_unique<HeartbeatLoop>(beat, session_reader(*token_provider), stop), waker, clock);
    return std::make_unique<LoopHandle>(std::move(task), stop);
  };
  out.heartbeat_controller = rt.spawn_step_task<HeartbeatController>(
      kHeartbeatControllerTask, clock, std::move(signal_rx), session_reader(*token_provider), start_loop);

  auto office_state = stores.detected_office;
  out.office_reset = rt.spawn_step_task<DetectedOfficeResetTask>(kDetectedOfficeResetTask, clock,
                                                                 session_reader(*token_provider), office_state, events);
  auto notified = std::make_shared<NotifiedBookings>();
  out.booking_reset = rt.spawn_step_task<BookingResetTask>(kBookingResetTask, clock, session_reader(*token_provider),
                                                           notified);

  ActivityDeps deps;
  deps.service = service;
  deps.events = events;
  deps.activity_log = std::move(stores.activity_log);
  deps.presence_log = std::move(stores.presence_log);
  deps.heartbeat = std::make_shared<ChannelHeartbeatSignal>(signal_tx);
  deps.office = std::make_shared<DetectedOfficeEmitter>(office_state, events);
  deps.booking = std::make_shared<BookingNotifier>(
      reporting.notifications ? reporting.notifications : make_desktop_notifier(app), notified);
  deps.recovery = recovery;
  deps.spawn = spawn;
  deps.network_cache = std::move(stores.network_cache);
  deps.monitor_cache = std::move(stores.monitor_cache);
  deps.clock = &clock;
  deps.timing = reporting.pipeline;
  out.pipeline = rt.spawn_step_task<ActivityPipeline>(kActivityPipelineTask, clock, std::move(deps),
                                                      std::move(sensor_events), session_reader(*token_provider));
  return out;
}

namespace {

std::optional<ActivityLogHeld> held_of(const korvel::Json& mark) {
  const auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = mark.find(key);
    if (it == mark.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  if (!mark.is_object()) return std::nullopt;
  auto revision = number("revision"), first = number("first"), count = number("count");
  if (!revision || !first || !count) return std::nullopt;
  return ActivityLogHeld{*revision, *first, *count};
}

}  // namespace

void get_activity_log_command(korvel::Invocation& call, ActivityLog& log) {
  // A full day of entries is megabytes: written as text, not through a value tree, and for a
  // page that holds an earlier answer only the records that changed since it.
  const auto& resolver = call.resolver();
  std::optional<ActivityLogHeld> held;
  if (auto mark = resolver.held_mark()) held = held_of(*mark);
  ActivityLogAnswer answer = log.answer(held);
  korvel::ListAnswer list;
  list.mark = {{"revision", answer.now.revision}, {"first", answer.now.first_id}, {"count", answer.now.count}};
  list.changes = answer.changes;
  list.whole = std::move(answer.whole);
  list.runs = std::move(answer.runs);
  list.fresh = std::move(answer.fresh);
  resolver.resolve_list(std::move(list));
}

void get_detected_office_command(korvel::Invocation& call, const DetectedOfficeState& office) {
  call.resolver().resolve(office.to_json());
}

void get_presence_detections_command(korvel::Invocation& call, PresenceDetectionLog& log) {
  call.resolver().resolve(log.to_json());
}

}  // namespace varn::activity
