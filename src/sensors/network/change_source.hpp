#pragma once
// Where network changes are announced: rtnetlink and nl80211 on Linux, IP Helper's route and
// interface registrations and the WLAN service on Windows. The watcher subscribes to every kind
// through it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // The platform call that registered, or the one that failed.
  std::string call;
  // Refused: the call's error text; Wi-Fi registered: the source it listens to.
  std::string detail;
  // Refused because the computer has no such source at all (no Wi-Fi): nothing to warn about.
  bool absent = false;
};

// The change notifications of one platform.
class NetworkChangeSource {
 public:
  virtual ~NetworkChangeSource() = default;
  virtual Subscribed subscribe(ChangeKind kind, ChangeCallback callback) = 0;
  // Where the watcher's lines go, and the start of its failure text.
  virtual std::string_view log_target() const = 0;
  virtual std::string_view start_failure() const = 0;
};

}  // namespace varn::sensors
