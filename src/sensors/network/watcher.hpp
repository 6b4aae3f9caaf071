#pragma once
// The network change watcher: subscribes to the route, interface and Wi-Fi change notifications
// of a change source and turns each one into a call of the change callback.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/result.hpp"
#include "sensors/network/change_source.hpp"

namespace varn::sensors {

class NetworkWatcher {
 public:
  // Subscribes to everything it can; fails only when the Wi-Fi subscription failed and no
  // route or interface subscription succeeded. The source must outlive the watcher.
  static base::Result<std::unique_ptr<NetworkWatcher>> start(NetworkChangeSource& source, ChangeCallback callback);

  // Unsubscribes and waits until no callback runs. Safe to call more than once.
  void stop();
  ~NetworkWatcher();

  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

 private:
  struct Context;
  explicit NetworkWatcher(std::shared_ptr<Context> context);

  std::shared_ptr<Context> context_;
  std::mutex ip_mutex_;
  std::vector<std::unique_ptr<ChangeSubscription>> ip_subscriptions_;
  std::mutex wireless_mutex_;
  std::unique_ptr<ChangeSubscription> wireless_;
};

// "ADDRESS_FAMILY(2)"
std::string address_family_text(std::uint16_t family);

}  // namespace varn::sensors
