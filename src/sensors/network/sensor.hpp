#pragma once
// The network sensor: keeps the network cache equal to the current network state. It
// collects at start, then after every burst of change notices (or verification tick) has
// been quiet for the debounce window, and announces only changed results.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/result.hpp"
#include "runtime/waker.hpp"
#include "sensors/manager.hpp"
#include "sensors/network/snapshot.hpp"
#include "sensors/network/watcher.hpp"

namespace varn::sensors {

inline constexpr std::string_view kNetworkSensorLogTarget = "korvel_app_lib::sensors::network::sensor";
inline constexpr const char* kDebounceThreadName = "network-debounce";
inline constexpr const char* kVerifyThreadName = "network-verify-poll";

// What the sensor uses of the world; every part is replaceable in tests.
struct NetworkSensorDeps {
  std::function<Result<NetworkInfo>()> collect;
  std::function<Result<std::unique_ptr<NetworkWatcher>>(ChangeCallback)> start_watcher;
  // Starts a fresh resolution of the system proxy without waiting for it.
  std::function<void()> proxy_refresh;
  // Starts a named thread; throws std::system_error when the system cannot.
  std::function<std::thread(const char* name, std::function<void()> body)> spawn;
  const Clock* clock = &RealClock::instance();
  Duration quiet_window = std::chrono::milliseconds(300);
  Duration verify_interval = std::chrono::seconds(5);

  // The snapshot over `tables`, the watcher over `notifications`, real threads named by
  // `name_thread`, and the real clock. The start-up code hands in its platform's adapters.
  static NetworkSensorDeps with_ports(std::shared_ptr<NetworkTables> tables,
                                      std::shared_ptr<NotificationPort> notifications,
                                      std::function<void()> proxy_refresh,
                                      void (*name_thread)(const char* name) noexcept);
};

// The decisions of the debounce thread, one call per wake-up. `notices` is how many arrived
// since the last call; `closed` that no producer is left.
class NoticeDebouncer {
 public:
  enum class Action { Wait, Refresh, End };
  struct Step {
    Action action;
    std::optional<SteadyTime> deadline;  // with Wait: sleep until then (none: until a notice)
  };

  explicit NoticeDebouncer(Duration quiet_window) : quiet_(quiet_window) {}
  Step step(SteadyTime now, std::size_t notices, bool closed);

 private:
  Duration quiet_;
  std::optional<SteadyTime> deadline_;
};

class NetworkSensor final : public Sensor {
 public:
  explicit NetworkSensor(NetworkSensorDeps deps);
  ~NetworkSensor() override;

  std::string_view id() const override { return "network"; }
  std::string_view name() const override { return "Network Sensor"; }
  Result<Unit> start(std::shared_ptr<SensorHost> app) override;
  Result<Unit> stop() override;
  SensorStatus status() const override;

  // One snapshot, compared with and stored in the cache, announced when it changed.
  void refresh_and_emit(SensorHost& app);

  // Waits up to `limit` for a stop request; true when one was made.
  bool wait_for_stop(Duration limit);

 private:
  void network_debounce_loop(SensorHost& app, ChannelReceiver<Unit>& notices);
  void network_verify_poll_loop(const ChannelSender<Unit>& notices);

  NetworkSensorDeps deps_;
  std::mutex stop_mutex_;
  bool stop_requested_ = false;
  Waker stop_waker_;
  std::thread debounce_thread_;
  std::unique_ptr<NetworkWatcher> watcher_;
  std::thread verify_thread_;
  mutable std::mutex state_mutex_;
  bool running_ = false;
};

// The body of "get_network_info": the cached picture as JSON text, or the cached error.
Result<std::string> get_network_info(const NetworkCache& cache);

}  // namespace varn::sensors
