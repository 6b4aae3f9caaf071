#pragma once
// The monitor sensor: keeps MonitorCache up to date with the attached external monitors.
#include "base/json/write.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/waker.hpp"
#include "sensors/cache.hpp"
#include "sensors/monitor/change_source.hpp"
#include "sensors/monitor/debounce.hpp"
#include "sensors/monitor/display_port.hpp"
#include "sensors/sensor.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace varn::sensors {

inline constexpr std::string_view kMonitorLogTarget = "korvel_app_lib::sensors::monitor::sensor";
inline constexpr std::string_view kMonitorsUpdated = "monitors-updated";
inline constexpr std::string_view kMonitorsError = "monitors-error";
// The sensor's two threads, as a failure's message names them.
inline constexpr const char* kMonitorWatcherThread = "monitor-watcher";
inline constexpr const char* kMonitorDebounceThread = "monitor-debounce";

using MonitorEnumerator = std::function<base::Result<std::vector<MonitorInfo>>()>;

// Reads, compares, stores and reports one reading.
void refresh_and_emit(SensorHost& app, const MonitorEnumerator& enumerate, std::string_view reason);

// The command body: a copy of the cache, "Not initialized" before the first reading.
base::Result<std::vector<MonitorInfo>> get_monitor_info(const MonitorCache& cache);
// What "get_monitor_info" answers: the list in its JSON form, or the cached error text.
base::Result<base::json::Json> monitor_info_reply(const MonitorCache& cache);

// Shared by the watcher's change callback, the debounce thread, start and stop.
struct DisplayChangeState {
  std::mutex mutex;
  DisplayChangeFlags flags;
  base::Waker waker;

  // Called by the change source for every announced change; does nothing else so the
  // watcher is never held up.
  void announce() noexcept;
};

struct MonitorSensorDeps {
  MonitorEnumerator enumerate;
  std::shared_ptr<DisplayChangeSource> source;
  const base::Clock* clock = &base::RealClock::instance();
  DisplayChangeTiming timing{};
  std::shared_ptr<DisplayChangeState> state = std::make_shared<DisplayChangeState>();
};

class MonitorSensor final : public Sensor {
 public:
  explicit MonitorSensor(MonitorSensorDeps deps);
  ~MonitorSensor() override;

  std::string_view id() const override { return "monitor"; }
  std::string_view name() const override { return "Monitor Sensor"; }
  base::Result<base::Unit> start(std::shared_ptr<SensorHost> app) override;
  base::Result<base::Unit> stop() override;
  SensorStatus status() const override { return running_ ? SensorStatus::Running : SensorStatus::Stopped; }

 private:
  // The debounce thread's body; it holds its reference to the host until the loop ends.
  void monitor_debounce_thread(std::shared_ptr<SensorHost> app);
  void display_change_debounce_loop(SensorHost& app);

  MonitorSensorDeps deps_;
  std::shared_ptr<DisplayChangeState> state_;
  std::thread watcher_;
  std::thread debounce_;
  std::atomic<bool> running_{false};
};

// The sensor over a display port and a change source, with the real clock and the default
// timings; the start-up code hands in its platform's adapters.
std::unique_ptr<MonitorSensor> make_monitor_sensor(std::shared_ptr<DisplayEnumerationPort> port,
                                                   std::shared_ptr<DisplayChangeSource> source);

}  // namespace varn::sensors
