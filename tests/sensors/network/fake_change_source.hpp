#pragma once
// A network change source whose subscriptions succeed or fail as the test says.
#include "sensors/network/change_source.hpp"
#include "sensors/network/tables.hpp"

#include <memory>
#include <string>
#include <vector>

namespace varn::sensors::testing {

// Notifications whose subscriptions succeed or fail as scripted, in the Windows adapter's
// words; it keeps every callback it was given so the test can fire them, and records the
// subscriptions made and ended.
struct FakeNetworkChangeSource : NetworkChangeSource {
  // Error codes of the four IP subscriptions and the two Wi-Fi steps; 0 succeeds.
  std::uint32_t route_v4 = 0, route_v6 = 0, iface_v4 = 0, iface_v6 = 0, open = 0, reg = 0;
  std::vector<ChangeCallback> callbacks;
  std::vector<std::string> calls;

  struct Subscription : ChangeSubscription {
    FakeNetworkChangeSource& source;
    std::string name;
    Subscription(FakeNetworkChangeSource& s, std::string n) : source(s), name(std::move(n)) {}
    ~Subscription() override { source.calls.push_back("end " + name); }
  };

  bool wireless_absent = false;  // the open call's failure means there is no Wi-Fi at all

  std::string_view log_target() const override { return "test::watcher"; }
  std::string_view start_failure() const override {
    return "Failed to register Windows network change notifications: ";
  }

  Subscribed subscribe(ChangeKind kind, ChangeCallback callback) override {
    const bool v4 = kind.family == kFamilyInet;
    switch (kind.source) {
      case ChangeKind::Source::Routes:
        return answer(v4 ? route_v4 : route_v6, "NotifyRouteChange2", "route" + std::to_string(kind.family),
                      std::move(callback));
      case ChangeKind::Source::Interfaces:
        return answer(v4 ? iface_v4 : iface_v6, "NotifyIpInterfaceChange", "iface" + std::to_string(kind.family),
                      std::move(callback));
      case ChangeKind::Source::Wireless: break;
    }
    calls.push_back("wireless");
    if (open) return {nullptr, "WlanOpenHandle", std::to_string(open), wireless_absent};
    if (reg) return {nullptr, "WlanRegisterNotification", std::to_string(reg)};
    callbacks.push_back(std::move(callback));
    return {std::make_unique<Subscription>(*this, "wireless"), "WlanRegisterNotification", "ACM"};
  }

  Subscribed answer(std::uint32_t code, const char* call, std::string name, ChangeCallback callback) {
    calls.push_back(name);
    if (code) return {nullptr, call, "WIN32_ERROR(" + std::to_string(code) + ")"};
    callbacks.push_back(std::move(callback));
    return {std::make_unique<Subscription>(*this, std::move(name)), call, {}};
  }

  void fire(std::size_t i) const { callbacks.at(i)(); }
};

}  // namespace varn::sensors::testing
