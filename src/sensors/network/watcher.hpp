#pragma once
// The network change watcher: registers the platform's route, interface and Wi-Fi change
// notifications and turns each one into a call of the change callback.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace varn::sensors {

using ChangeCallback = std::function<void()>;

// Shared between the watcher and the notification callbacks, which get its address.
struct WatcherContext {
  explicit WatcherContext(ChangeCallback cb) : callback(std::move(cb)) {}
  std::atomic<bool> stopped{false};
  std::mutex callback_mutex;
  ChangeCallback callback;
  std::atomic<std::int64_t> in_flight{0};
  std::mutex wait_mutex;
  std::condition_variable wait_signal;
};

// Marks one running callback for the duration of its scope.
class InFlightGuard {
 public:
  explicit InFlightGuard(WatcherContext& context) noexcept;
  ~InFlightGuard();
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;

 private:
  WatcherContext& context_;
};

// Runs the change callback once, unless the watcher is stopping. `context` may be null.
// Called on the platform's notification threads; never lets an exception out.
void dispatch_notification(void* context) noexcept;

// What the platform's WLAN thunk saw: whether data came with the call, and its source.
void on_wlan_notification(bool has_data, std::uint32_t source, std::uint32_t accepted_source, void* context,
                          std::string_view log_target) noexcept;

// The notification facilities of one platform. Calls return 0 on success or the platform's
// error code. A registration's callbacks receive the context pointer and must call
// dispatch_notification (or on_wlan_notification) with it. `cancel` and `wlan_unregister`
// return only once no callback of that registration runs any more.
class NotificationPort {
 public:
  using Handle = std::uintptr_t;
  struct Names {
    std::string_view route_call;      // "NotifyRouteChange2"
    std::string_view interface_call;  // "NotifyIpInterfaceChange"
    std::string_view wlan_open_call;  // "WlanOpenHandle"
    std::string_view wlan_register_call;
    std::string_view wlan_source;     // "ACM"
    std::string_view log_target;
    std::string_view start_failure;   // "Failed to register Windows network change notifications: "
  };

  virtual ~NotificationPort() = default;
  virtual const Names& names() const = 0;
  virtual std::uint32_t notify_route_change(std::uint16_t family, void* context, Handle& out) = 0;
  virtual std::uint32_t notify_interface_change(std::uint16_t family, void* context, Handle& out) = 0;
  virtual void cancel(Handle registration) = 0;
  virtual std::uint32_t wlan_open(Handle& client) = 0;
  virtual std::uint32_t wlan_register(Handle client, void* context) = 0;
  virtual void wlan_unregister(Handle client) = 0;
  virtual void wlan_close(Handle client) = 0;
  // "WIN32_ERROR(5)" for the IP registrations, the code alone for the WLAN ones on Windows.
  virtual std::string ip_error_text(std::uint32_t code) const = 0;
  virtual std::string wlan_error_text(std::uint32_t code) const = 0;
};

class NetworkWatcher {
 public:
  // Registers everything it can; fails only when no IP registration and no WLAN
  // registration succeeded. The port must outlive the watcher.
  static Result<std::unique_ptr<NetworkWatcher>> start(NotificationPort& port, ChangeCallback callback);

  // Unregisters and waits until no callback runs. Safe to call more than once.
  void stop();
  ~NetworkWatcher();

  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

 private:
  NetworkWatcher(NotificationPort& port, std::shared_ptr<WatcherContext> context);

  NotificationPort& port_;
  std::shared_ptr<WatcherContext> context_;
  std::mutex ip_mutex_;
  std::vector<NotificationPort::Handle> ip_registrations_;
  std::mutex wlan_mutex_;
  bool wlan_registered_ = false;
  NotificationPort::Handle wlan_client_ = 0;
};

// "ADDRESS_FAMILY(2)"
std::string address_family_text(std::uint16_t family);

}  // namespace varn::sensors
