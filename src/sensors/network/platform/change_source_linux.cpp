// The Linux change notifications: subscribed rtnetlink sockets for routes, links and
// addresses, and nl80211's mlme group for Wi-Fi, read by one thread (SubscriptionReader).
#include <linux/rtnetlink.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <mutex>
#include <string>

#include "sensors/network/platform/netlink_linux.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/platform/subscription_reader_linux.hpp"

namespace varn::sensors {
namespace {

constexpr std::string_view kLogTarget = "korvel_app_lib::sensors::network::platform::linux";

// One socket of the reader; ending it removes the socket.
class ReaderSubscription final : public ChangeSubscription {
 public:
  ReaderSubscription(SubscriptionReader& reader, std::uintptr_t key) : reader_(reader), key_(key) {}
  ~ReaderSubscription() override { reader_.remove(key_); }

 private:
  SubscriptionReader& reader_;
  std::uintptr_t key_;
};

constexpr const char* kRouteCall = "rtnetlink route subscription";
constexpr const char* kInterfaceCall = "rtnetlink interface subscription";
constexpr const char* kWifiLookupCall = "nl80211 lookup";
constexpr const char* kWifiCall = "nl80211 subscription";
constexpr const char* kWifiGroup = "mlme";

class LinuxNetworkChangeSource final : public NetworkChangeSource {
 public:
  std::string_view log_target() const override { return kLogTarget; }
  std::string_view start_failure() const override { return "Failed to register network change notifications: "; }

  Subscribed subscribe(ChangeKind kind, ChangeCallback callback) override {
    const bool v4 = kind.family == kFamilyInet;
    switch (kind.source) {
      case ChangeKind::Source::Routes:
        return subscribe_rtnl(kRouteCall, {v4 ? RTNLGRP_IPV4_ROUTE : RTNLGRP_IPV6_ROUTE}, std::move(callback));
      case ChangeKind::Source::Interfaces:
        return subscribe_rtnl(kInterfaceCall, {RTNLGRP_LINK, v4 ? RTNLGRP_IPV4_IFADDR : RTNLGRP_IPV6_IFADDR},
                              std::move(callback));
      case ChangeKind::Source::Wireless: break;
    }
    return subscribe_wifi(std::move(callback));
  }

 private:
  static std::string error_text(int code) { return std::string(nl_geterror(code)) + " (" + std::to_string(code) + ")"; }
  static Subscribed refused(const char* call, int code) { return {nullptr, call, error_text(code)}; }

  Subscribed subscribe_rtnl(const char* call, std::initializer_list<int> groups, ChangeCallback callback) {
    Socket sk(nl_socket_alloc());
    if (!sk) return refused(call, NLE_NOMEM);
    nl_socket_disable_seq_check(sk.get());
    if (int rc = nl_connect(sk.get(), NETLINK_ROUTE); rc < 0) return refused(call, -rc);
    for (int group : groups)
      if (int rc = nl_socket_add_memberships(sk.get(), group, 0); rc < 0) return refused(call, -rc);
    return add(call, {}, std::move(sk), std::move(callback));
  }

  // The association events of every Wi-Fi interface: nl80211's "mlme" group.
  Subscribed subscribe_wifi(ChangeCallback callback) {
    GenlSocket genl = nl80211_socket();
    if (genl.family < 0) {  // no nl80211 family: a computer without Wi-Fi
      Subscribed none = refused(kWifiLookupCall, NLE_OBJ_NOTFOUND);
      none.absent = true;
      return none;
    }
    int group = genl_ctrl_resolve_grp(genl.sk.get(), "nl80211", kWifiGroup);
    if (group < 0) return refused(kWifiCall, -group);
    Socket sk(nl_socket_alloc());
    if (!sk || genl_connect(sk.get()) < 0) return refused(kWifiCall, NLE_NOMEM);
    nl_socket_disable_seq_check(sk.get());
    if (int rc = nl_socket_add_memberships(sk.get(), group, 0); rc < 0) return refused(kWifiCall, -rc);
    return add(kWifiCall, kWifiGroup, std::move(sk), std::move(callback));
  }

  Subscribed add(const char* call, std::string detail, Socket sk, ChangeCallback callback) {
    std::uintptr_t key;
    {
      std::lock_guard lock(mutex_);
      key = ++next_;
    }
    const int fd = nl_socket_get_fd(sk.get());
    std::shared_ptr<void> owner(sk.release(), [](void* p) { nl_socket_free(static_cast<nl_sock*>(p)); });
    if (reader_.add(key, fd, std::move(callback), std::move(owner)) != 0) return refused(call, NLE_NOMEM);
    return {std::make_unique<ReaderSubscription>(reader_, key), call, std::move(detail)};
  }

  std::mutex mutex_;
  std::uintptr_t next_ = 0;
  // Declared last, so destroyed first: its thread has stopped before the rest goes.
  SubscriptionReader reader_;
};

}  // namespace

std::shared_ptr<NetworkChangeSource> make_platform_network_change_source() {
  return std::make_shared<LinuxNetworkChangeSource>();
}

}  // namespace varn::sensors
