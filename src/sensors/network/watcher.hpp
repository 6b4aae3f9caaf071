#pragma once
// The network change watcher: subscribes to the platform's route, interface and Wi-Fi change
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

#include "base/runtime/result.hpp"

namespace varn::sensors {

using ChangeCallback = std::function<void()>;

// What a subscription is told about.
struct ChangeKind {
  enum class Source { Routes, Interfaces, Wireless };
  Source source = Source::Routes;
  std::uint16_t family = 0;  // kFamilyInet or kFamilyInet6 for routes and interfaces
};

// One registration with the platform: while it lives its callback runs, on the platform's
// threads, for every change of its kind. Its destruction returns only once that callback
// cannot run any more.
class ChangeSubscription {
 public:
  virtual ~ChangeSubscription() = default;
};

// A subscription, or why there is none, in the words of the log.
struct Subscribed {
  std::unique_ptr<ChangeSubscription> subscription;  // none: refused
  std::string call;    // the platform call that registered, or the one that failed
  std::string detail;  // refused: the call's error text; Wi-Fi registered: the source it listens to
};

// The change notifications of one platform.
class NotificationPort {
 public:
  virtual ~NotificationPort() = default;
  virtual Subscribed subscribe(ChangeKind kind, ChangeCallback callback) = 0;
  // Where the watcher's lines go, and the start of its failure text.
  virtual std::string_view log_target() const = 0;
  virtual std::string_view start_failure() const = 0;
};

class NetworkWatcher {
 public:
  // Subscribes to everything it can; fails only when the Wi-Fi subscription failed and no
  // route or interface subscription succeeded. The port must outlive the watcher.
  static base::Result<std::unique_ptr<NetworkWatcher>> start(NotificationPort& port, ChangeCallback callback);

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
