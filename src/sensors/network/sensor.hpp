#pragma once
// The network sensor: keeps the network cache equal to the current network state. It
// collects at start, after every burst of change notices has been quiet for the debounce
// window, and at every verification tick that falls outside such a window; it announces only
// changed results.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/runtime/channel.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/waker.hpp"
#include "sensors/cache.hpp"
#include "sensors/network/snapshot.hpp"
#include "sensors/network/watcher.hpp"
#include "sensors/sensor.hpp"

namespace varn::sensors {

inline constexpr std::string_view kNetworkSensorLogTarget = "korvel_app_lib::sensors::network::sensor";
inline constexpr const char* kDebounceThreadName = "network-debounce";
inline constexpr const char* kVerifyThreadName = "network-verify-poll";

struct NetworkSensorTiming {
  base::Duration quiet_window = std::chrono::milliseconds(300);  // after the last notice, before collecting
  base::Duration verify_interval = std::chrono::seconds(5);      // a collection even without notices
};

// What the sensor uses of the world; every part is replaceable in tests.
struct NetworkSensorDeps {
  std::function<base::Result<NetworkInfo>()> collect;
  std::function<base::Result<std::unique_ptr<NetworkWatcher>>(ChangeCallback)> start_watcher;
  // Starts a fresh resolution of the system proxy without waiting for it.
  std::function<void()> proxy_refresh;
  // Starts a named thread; throws std::system_error when the system cannot.
  std::function<std::thread(const char* name, std::function<void()> body)> spawn;
  const base::Clock* clock = &base::RealClock::instance();
  NetworkSensorTiming timing{};

  // The snapshot over `tables`, the watcher over `changes`, real threads named by
  // `name_thread`, and the real clock. The start-up code hands in its platform's adapters.
  static NetworkSensorDeps with_ports(std::shared_ptr<NetworkTables> tables,
                                      std::shared_ptr<NetworkChangeSource> changes, std::function<void()> proxy_refresh,
                                      void (*name_thread)(const char* name) noexcept);
};

// The decisions of the debounce thread, one call per wake-up. `notices` is how many arrived
// since the last call; `closed` that no producer is left.
class NoticeDebouncer {
 public:
  enum class Action { Wait, Refresh, End };
  struct Step {
    Action action;
    std::optional<base::SteadyTime> deadline;  // with Wait: sleep until then (none: until a notice)
  };

  explicit NoticeDebouncer(base::Duration quiet_window) : quiet_(quiet_window) {}
  Step step(base::SteadyTime now, std::size_t notices, bool closed);

 private:
  base::Duration quiet_;
  std::optional<base::SteadyTime> deadline_;
};

class NetworkSensor final : public Sensor {
 public:
  explicit NetworkSensor(NetworkSensorDeps deps);
  ~NetworkSensor() override;

  std::string_view id() const override { return "network"; }
  std::string_view name() const override { return "Network Sensor"; }
  base::Result<base::Unit> start(std::shared_ptr<SensorHost> app) override;
  base::Result<base::Unit> stop() override;
  SensorStatus status() const override;

  // One snapshot, compared with and stored in the cache, announced when it changed.
  void refresh_and_emit(SensorHost& app);

  // Waits up to `limit` for a stop request; true when one was made.
  bool wait_for_stop(base::Duration limit);

 private:
  void network_debounce_loop(SensorHost& app, base::ChannelReceiver<base::Unit>& notices);
  // Holds a sender, so the channel stays open until stop.
  void network_verify_poll_loop(SensorHost& app, const base::ChannelSender<base::Unit>& notices);

  NetworkSensorDeps deps_;
  std::mutex stop_mutex_;
  bool stop_requested_ = false;
  base::Waker stop_waker_;
  std::thread debounce_thread_;
  std::unique_ptr<NetworkWatcher> watcher_;
  std::thread verify_thread_;
  mutable std::mutex state_mutex_;
  bool running_ = false;
  std::mutex refresh_mutex_;
  std::atomic<bool> window_open_{false};  // the debounce thread is inside a quiet window
};

// The body of "get_network_info": the cached picture as JSON text, or the cached error.
base::Result<std::string> get_network_info(const NetworkCache& cache);

}  // namespace varn::sensors
