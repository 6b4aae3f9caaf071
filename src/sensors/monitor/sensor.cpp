/*
 * Runs the monitor sensor. start refreshes the cached monitor list once, starts a watcher thread
 * that runs the platform change source, and waits for that thread's single startup report before
 * starting a debounce thread. Change events from the watcher mark DisplayChangeState as pending
 * and wake the debounce loop, where DisplayChangeDebounce decides when to enumerate again. Each
 * refresh stores its reading in the host's cache and emits events only when the cache reports a
 * change. stop shuts the threads down in the reverse order.
 */
#include "sensors/monitor/sensor.hpp"

#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/monitor_json.hpp"

#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/thread_body.hpp"

#include <exception>
#include <future>
#include <optional>

namespace varn::sensors {

using base::err;
using base::Result;
using base::Unit;

// The flag is set under the mutex so the debounce loop sees it at its next step. Waking after the
// lock is released lets the woken thread take the lock at once.
void DisplayChangeState::announce() noexcept {
  {
    std::lock_guard lock(mutex);
    flags.pending = true;
  }
  waker.wake();
}

void refresh_and_emit(SensorHost& app, const MonitorEnumerator& enumerate, std::string_view reason) {
  auto reading = enumerate();
  if (reading.ok()) {
    // The flag is computed before storing, so the cache compares and keeps readings that already
    // carry it.
    for (auto& info : reading.value()) info.unrecognized = is_unrecognized(info);
  }
  // store returns whether the reading differs from the cached one. Failures are stored as well as
  // successes, so a repeated identical error is logged every time but emitted only once.
  const bool changed = app.monitor_cache().store(reading);
  const std::string_view suffix = changed ? "" : " (unchanged, no emit)";
  if (reading.ok()) {
    const auto& list = reading.value();
    base::log::debug(kMonitorLogTarget, "[monitor] refresh ({}): {} display(s) detected{}", reason, list.size(),
                     suffix);
    if (!changed) return;
    app.emit(kMonitorsUpdated, write_monitor_list(list));
    app.send_sensor_event(MonitorListEvent{recognized_monitor_items(list)});
  } else {
    base::log::warn(kMonitorLogTarget, "[monitor] refresh ({}) failed: {}{}", reason, reading.error(), suffix);
    if (!changed) return;
    // The error text is sent as a JSON string value.
    app.emit(kMonitorsError, base::json::write(base::json::Json(reading.error())));
  }
}

Result<std::vector<MonitorInfo>> get_monitor_info(const MonitorCache& cache) { return cache.read(); }

Result<base::json::Json> monitor_info_reply(const MonitorCache& cache) {
  auto reading = get_monitor_info(cache);
  if (!reading.ok()) return err(std::move(reading).error());
  return monitor_list_value(reading.value());
}

namespace {

// The watcher thread's body: runs the change source's loop, which reports once whether it could
// start. A failure that escapes is kept for start to log; leaving without a report breaks the
// promise, so start sees the channel closed.
void monitor_watcher_thread(DisplayChangeSource& source, std::shared_ptr<DisplayChangeState> state,
                            std::promise<std::optional<std::string>>& report, std::optional<std::string>& failure) {
  bool sent = false;
  try {
    source.run(
        [&](std::optional<std::string> error) {
          // The report is passed on only once and later calls are ignored, since setting a promise
          // twice throws.
          if (sent) return;
          sent = true;
          report.set_value(std::move(error));
        },
        [state] { state->announce(); });
  } catch (const std::exception& e) {
    // start reads this value only after joining the thread, and the join orders this write before
    // that read.
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
}

}  // namespace

MonitorSensor::MonitorSensor(MonitorSensorDeps deps)
    : deps_(std::move(deps)), state_(deps_.state ? deps_.state : std::make_shared<DisplayChangeState>()) {}

MonitorSensor::~MonitorSensor() { (void)stop(); }

Result<Unit> MonitorSensor::start(std::shared_ptr<SensorHost> app) {
  // A second start while already running returns success and does nothing.
  if (running_) return Unit{};
  {
    std::lock_guard lock(state_->mutex);
    // Resets the shared flags so that pending or stop values left by a previous run do not carry
    // over.
    state_->flags = {};
  }
  refresh_and_emit(*app, deps_.enumerate, kReasonStartup);

  std::promise<std::optional<std::string>> report;
  auto reported = report.get_future();
  auto failure = std::make_shared<std::optional<std::string>>();
  // A thread the system cannot make ends the process.
  watcher_ = base::start_thread(kMonitorWatcherThread,
                                [source = deps_.source, state = state_, report = std::move(report), failure]() mutable {
                                  monitor_watcher_thread(*source, state, report, *failure);
                                });

  const auto& texts = deps_.source->texts();
  std::optional<std::string> outcome;
  try {
    // get throws future_error when the thread ended without reporting, because the promise held in
    // its body was destroyed unset.
    outcome = reported.get();
  } catch (const std::future_error&) {
    watcher_.join();
    if (*failure) base::log::error(kMonitorLogTarget, fmt::runtime(texts.panicked_during_startup), **failure);
    return err(std::string(texts.exited_before_report));
  }
  // A reported error means run has returned, so the thread is joined before logging any exception
  // that escaped after the report.
  if (outcome) {
    watcher_.join();
    if (*failure) base::log::error(kMonitorLogTarget, fmt::runtime(texts.panicked_after_failure), **failure);
    return err(std::move(*outcome));
  }
  // The debounce thread starts only after the watcher has reported success, so a failed start
  // leaves no thread running.
  debounce_ = base::start_thread(kMonitorDebounceThread, [this, app] { monitor_debounce_thread(app); });
  running_ = true;
  return Unit{};
}

Result<Unit> MonitorSensor::stop() {
  if (!running_) return Unit{};
  running_ = false;
  // The watcher is told to quit and joined first, so no announce can arrive after the debounce
  // loop is told to stop.
  deps_.source->quit();
  if (watcher_.joinable()) watcher_.join();
  {
    std::lock_guard lock(state_->mutex);
    state_->flags.stop = true;
  }
  state_->waker.wake();
  if (debounce_.joinable()) debounce_.join();
  return Unit{};
}

void MonitorSensor::monitor_debounce_thread(std::shared_ptr<SensorHost> app) { display_change_debounce_loop(*app); }

void MonitorSensor::display_change_debounce_loop(SensorHost& app) {
  DisplayChangeDebounce machine(deps_.timing);
  std::unique_lock lock(state_->mutex);
  for (;;) {
    // step reads the flags under the lock. The lock is released for the refresh or the wait, so
    // the watcher can announce in the meantime.
    const DebounceAction action = machine.step(state_->flags, deps_.clock->now());
    if (action.kind == DebounceAction::Kind::End) return;
    lock.unlock();
    if (action.kind == DebounceAction::Kind::Refresh) {
      // An exception from one refresh is logged and the loop continues, so a single failed
      // enumeration does not end change watching.
      try {
        refresh_and_emit(app, deps_.enumerate, action.reason);
      } catch (const std::exception& e) {
        base::log::error(kMonitorLogTarget, "[monitor] refresh ({}) aborted: {}", action.reason, e.what());
      }
    } else {
      state_->waker.wait_until(*deps_.clock, action.until);
    }
    lock.lock();
  }
}

std::unique_ptr<MonitorSensor> make_monitor_sensor(std::shared_ptr<DisplayEnumerationPort> port,
                                                   std::shared_ptr<DisplayChangeSource> source) {
  MonitorSensorDeps deps;
  // The lambda owns the port, so the port lives as long as the sensor. No state is passed in, so
  // the sensor creates its own.
  deps.enumerate = [port = std::move(port)] { return enumerate_monitors(*port); };
  deps.source = std::move(source);
  return std::make_unique<MonitorSensor>(std::move(deps));
}

}  // namespace varn::sensors
