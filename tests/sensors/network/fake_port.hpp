#pragma once
#include <string>
#include <vector>

#include "sensors/network/tables_port.hpp"
#include "sensors/network/watcher.hpp"

namespace varn::sensors::testing {

// A platform whose registrations succeed or fail as scripted; it keeps the contexts it was
// given so the test can fire notifications.
struct FakePort : NotificationPort {
  std::uint32_t route_v4 = 0, route_v6 = 0, iface_v4 = 0, iface_v6 = 0, open = 0, reg = 0;
  std::vector<void*> contexts;
  std::vector<std::string> calls;

  const Names& names() const override {
    static const Names n{"NotifyRouteChange2", "NotifyIpInterfaceChange", "WlanOpenHandle",
                         "WlanRegisterNotification", "ACM", "test::watcher",
                         "Failed to register Windows network change notifications: "};
    return n;
  }
  std::uint32_t notify_route_change(std::uint16_t family, void* ctx, Handle& out) override {
    return answer(family == kFamilyInet ? route_v4 : route_v6, "route" + std::to_string(family), ctx, out);
  }
  std::uint32_t notify_interface_change(std::uint16_t family, void* ctx, Handle& out) override {
    return answer(family == kFamilyInet ? iface_v4 : iface_v6, "iface" + std::to_string(family), ctx, out);
  }
  void cancel(Handle h) override { calls.push_back("cancel" + std::to_string(h)); }
  std::uint32_t wlan_open(Handle& client) override {
    calls.push_back("wlan_open");
    client = 77;
    return open;
  }
  std::uint32_t wlan_register(Handle, void* ctx) override {
    calls.push_back("wlan_register");
    if (reg == 0) contexts.push_back(ctx);
    return reg;
  }
  void wlan_unregister(Handle) override { calls.push_back("wlan_unregister"); }
  void wlan_close(Handle) override { calls.push_back("wlan_close"); }
  std::string ip_error_text(std::uint32_t code) const override { return "WIN32_ERROR(" + std::to_string(code) + ")"; }
  std::string wlan_error_text(std::uint32_t code) const override { return std::to_string(code); }

  std::uint32_t answer(std::uint32_t code, std::string name, void* ctx, Handle& out) {
    calls.push_back(std::move(name));
    if (code) return code;
    contexts.push_back(ctx);
    out = contexts.size();
    return 0;
  }
};

}  // namespace varn::sensors::testing
