#include "sensors/network/sensor.hpp"

#include "sensors/network/network_json.hpp"

#include "base/logging/log.hpp"
#include "base/runtime/thread_body.hpp"

#include <system_error>

namespace varn::sensors {

using base::err;
using base::Result;
using base::Unit;

namespace {

std::string kinds_text(const NetworkInfo& info) {
  std::string out = "[";
  for (std::size_t i = 0; i < info.connections.size(); ++i) {
    if (i) out += ", ";
    out += '"' + info.connections[i].interface_kind + '"';
  }
  return out + "]";
}

}  // namespace

NetworkSensorDeps NetworkSensorDeps::with_ports(std::shared_ptr<NetworkTables> tables,
                                                std::shared_ptr<NetworkChangeSource> changes,
                                                std::function<void()> proxy_refresh,
                                                void (*name_thread)(const char* name) noexcept) {
  NetworkSensorDeps deps;
  deps.collect = [tables]() -> Result<NetworkInfo> { return collect_network_snapshot(*tables); };
  // The source lives as long as any watcher made from it.
  deps.start_watcher = [source = std::move(changes)](ChangeCallback callback) {
    return NetworkWatcher::start(*source, std::move(callback));
  };
  deps.proxy_refresh = std::move(proxy_refresh);
  deps.spawn = [name_thread](const char* name, std::function<void()> body) {
    return std::thread([name, name_thread, body = std::move(body)] {
      if (name_thread) name_thread(name);
      body();
    });
  };
  return deps;
}

NoticeDebouncer::Step NoticeDebouncer::step(base::SteadyTime now, std::size_t notices, bool closed) {
  if (notices > 0) {
    // Each notice restarts the quiet window from its arrival.
    deadline_ = now + quiet_;
    return {Action::Wait, deadline_};
  }
  if (closed) return {Action::End, std::nullopt};
  if (!deadline_) return {Action::Wait, std::nullopt};
  if (now >= *deadline_) {
    deadline_.reset();
    return {Action::Refresh, std::nullopt};
  }
  return {Action::Wait, deadline_};
}

NetworkSensor::NetworkSensor(NetworkSensorDeps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = &base::RealClock::instance();
}

NetworkSensor::~NetworkSensor() { (void)stop(); }

SensorStatus NetworkSensor::status() const {
  std::lock_guard lock(state_mutex_);
  return running_ ? SensorStatus::Running : SensorStatus::Stopped;
}

Result<Unit> NetworkSensor::start(std::shared_ptr<SensorHost> app) {
  {
    std::lock_guard lock(state_mutex_);
    if (running_) return Unit{};
  }
  {
    std::lock_guard lock(stop_mutex_);
    stop_requested_ = false;
  }
  stop_waker_.take();

  // The cache holds a real snapshot before any thread exists, whatever happens next.
  refresh_and_emit(*app);

  auto [sender, receiver] = base::Channel<Unit>::create();
  auto started = deps_.start_watcher([notices = sender] { (void)notices.send(Unit{}); });
  if (!started.ok()) return err(std::move(started).error());
  std::unique_ptr<NetworkWatcher> watcher = std::move(started).value();

  auto rx = std::make_shared<base::ChannelReceiver<Unit>>(std::move(receiver));
  try {
    debounce_thread_ = deps_.spawn(kDebounceThreadName, [this, app, rx] {
      base::run_thread_body(kDebounceThreadName, [&] { network_debounce_loop(*app, *rx); });
    });
  } catch (const std::system_error& e) {
    watcher->stop();
    return err("Failed to spawn debounce thread: " + e.code().message());
  }
  rx.reset();

  auto tx = std::make_shared<base::ChannelSender<Unit>>(std::move(sender));
  try {
    verify_thread_ = deps_.spawn(kVerifyThreadName, [this, app, tx] {
      base::run_thread_body(kVerifyThreadName, [&] { network_verify_poll_loop(*app, *tx); });
    });
  } catch (const std::system_error& e) {
    // With the watcher's sender and ours gone the channel closes and the debounce thread ends.
    watcher.reset();
    tx.reset();
    if (debounce_thread_.joinable()) debounce_thread_.join();
    return err("Failed to spawn network verify poll thread: " + e.code().message());
  }
  tx.reset();

  watcher_ = std::move(watcher);
  std::lock_guard lock(state_mutex_);
  running_ = true;
  return Unit{};
}

Result<Unit> NetworkSensor::stop() {
  {
    std::lock_guard lock(state_mutex_);
    if (!running_) return Unit{};
    running_ = false;
  }
  if (watcher_) {
    watcher_->stop();
    watcher_.reset();
  }
  {
    std::lock_guard lock(stop_mutex_);
    stop_requested_ = true;
  }
  stop_waker_.wake();
  if (verify_thread_.joinable()) verify_thread_.join();
  if (debounce_thread_.joinable()) debounce_thread_.join();
  return Unit{};
}

bool NetworkSensor::wait_for_stop(base::Duration limit) {
  const base::SteadyTime deadline = deps_.clock->now() + limit;
  for (;;) {
    {
      std::lock_guard lock(stop_mutex_);
      if (stop_requested_) return true;
    }
    if (!stop_waker_.wait_until(*deps_.clock, deadline)) {
      std::lock_guard lock(stop_mutex_);
      return stop_requested_;
    }
  }
}

void NetworkSensor::network_debounce_loop(SensorHost& app, base::ChannelReceiver<Unit>& notices) {
  base::Waker waker;
  notices.set_waker(waker);
  NoticeDebouncer debouncer(deps_.timing.quiet_window);
  for (;;) {
    std::size_t count = 0;
    while (notices.try_recv()) ++count;
    auto step = debouncer.step(deps_.clock->now(), count, notices.closed());
    window_open_.store(step.action == NoticeDebouncer::Action::Wait && step.deadline.has_value());
    switch (step.action) {
      case NoticeDebouncer::Action::End: return;
      case NoticeDebouncer::Action::Refresh: refresh_and_emit(app); break;
      case NoticeDebouncer::Action::Wait: waker.wait_until(*deps_.clock, step.deadline); break;
    }
  }
}

void NetworkSensor::network_verify_poll_loop(SensorHost& app, const base::ChannelSender<Unit>& notices) {
  // Even when the platform reports nothing the network is collected again every interval:
  // Wine, for one, never fires route notifications, and this poll keeps the cache true there.
  // The tick collects here, at once: handing it to the debounce thread would cost a second
  // wake-up, and its notice would restart a quiet window a real change had opened, making
  // that change late. An open window's own collection stands for the tick.
  while (!wait_for_stop(deps_.timing.verify_interval)) {
    if (!notices.is_open()) return;  // the debounce thread has ended
    if (!window_open_.load()) refresh_and_emit(app);
  }
}

void NetworkSensor::refresh_and_emit(SensorHost& app) {
  // The debounce thread and the verification tick both refresh; one at a time keeps the
  // cache's writes and the announcements in order.
  std::lock_guard refreshing(refresh_mutex_);
  Result<NetworkInfo> result = deps_.collect();
  if (!app.network_cache().store(result)) return;

  if (deps_.proxy_refresh) deps_.proxy_refresh();

  if (!result.ok()) {
    const std::string& text = result.error();
    base::log::warn(kNetworkSensorLogTarget, "[network-watcher] refresh_and_emit error: {}", text);
    base::log::error(kNetworkSensorLogTarget, "network sensor: {}", text);
    app.emit("network-error", base::json::write(base::json::Json(text)));
    return;
  }
  const NetworkInfo& info = result.value();
  base::log::debug(kNetworkSensorLogTarget, "[network-watcher] refresh_and_emit: connected={}, connections={} ({})",
                   info.connected, info.connections.size(), kinds_text(info));
  if (info.error) base::log::warn(kNetworkSensorLogTarget, "network sensor: partial error: {}", *info.error);
  app.emit("network-updated", write_network_info(info));
  app.send_sensor_event(NetworkListEvent{network_items_from_info(info)});
}

Result<std::string> get_network_info(const NetworkCache& cache) {
  auto reading = cache.read();
  if (!reading.ok()) return err(std::move(reading).error());
  return network_info_reply(reading.value());
}

}  // namespace varn::sensors
