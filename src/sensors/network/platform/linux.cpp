// Linux adapters: rtnetlink (libnl-route) fills the table rows and delivers route, link and
// address notifications; nl80211 (libnl-genl) gives the Wi-Fi association and its events.
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "sensors/network/platform/platform.hpp"
#include "text/utf.hpp"

namespace varn::sensors {
namespace {

constexpr std::string_view kLogTarget = "korvel_app_lib::sensors::network::platform::linux";

struct SocketCloser {
  void operator()(nl_sock* sk) const { nl_socket_free(sk); }
};
using Socket = std::unique_ptr<nl_sock, SocketCloser>;

struct CacheFree {
  void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using Cache = std::unique_ptr<nl_cache, CacheFree>;

Socket route_socket() {
  Socket sk(nl_socket_alloc());
  if (!sk || nl_connect(sk.get(), NETLINK_ROUTE) < 0) return nullptr;
  return sk;
}

int to_linux_family(std::uint16_t family) { return family == kFamilyInet ? AF_INET : AF_INET6; }

IpAddress from_nl_addr(nl_addr* addr) {
  IpAddress out;
  if (!addr) return out;
  const auto* bytes = static_cast<const std::uint8_t*>(nl_addr_get_binary_addr(addr));
  unsigned length = nl_addr_get_len(addr);
  if (nl_addr_get_family(addr) == AF_INET && length == 4) {
    out.family = kFamilyInet;
  } else if (nl_addr_get_family(addr) == AF_INET6 && length == 16) {
    out.family = kFamilyInet6;
  } else {
    return out;
  }
  std::copy_n(bytes, length, out.bytes.begin());
  return out;
}

template <typename T, typename F>
void for_each_object(nl_cache* cache, F&& f) {
  for (nl_object* obj = nl_cache_get_first(cache); obj; obj = nl_cache_get_next(obj)) f(reinterpret_cast<T*>(obj));
}

// ---- nl80211 ----

struct WifiInterface {
  std::uint32_t ifindex = 0;
  std::uint32_t iftype = 0;
  std::string ssid;
  bool has_ssid = false;
};

struct GenlSocket {
  Socket sk;
  int family = -1;
};

GenlSocket nl80211_socket() {
  GenlSocket out;
  out.sk.reset(nl_socket_alloc());
  if (!out.sk || genl_connect(out.sk.get()) < 0) return {};
  out.family = genl_ctrl_resolve(out.sk.get(), "nl80211");
  if (out.family < 0) return {};
  return out;
}

// Sends one nl80211 dump request and hands every answer's attributes to `on_message`.
template <typename F>
void nl80211_dump(GenlSocket& genl, std::uint8_t command, std::uint32_t ifindex, F&& on_message) {
  nl_msg* msg = nlmsg_alloc();
  if (!msg) return;
  genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, genl.family, 0, NLM_F_DUMP, command, 0);
  if (ifindex) nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex);
  auto trampoline = [](nl_msg* m, void* arg) -> int {
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (genlmsg_parse(nlmsg_hdr(m), 0, tb, NL80211_ATTR_MAX, nullptr) == 0) (*static_cast<F*>(arg))(tb);
    return NL_OK;
  };
  nl_socket_modify_cb(genl.sk.get(), NL_CB_VALID, NL_CB_CUSTOM, trampoline, &on_message);
  if (nl_send_auto(genl.sk.get(), msg) >= 0) nl_recvmsgs_default(genl.sk.get());
  nlmsg_free(msg);
}

std::vector<WifiInterface> wifi_interfaces(GenlSocket& genl) {
  std::vector<WifiInterface> out;
  if (genl.family < 0) return out;
  nl80211_dump(genl, NL80211_CMD_GET_INTERFACE, 0, [&](nlattr** tb) {
    if (!tb[NL80211_ATTR_IFINDEX]) return;
    WifiInterface w;
    w.ifindex = nla_get_u32(tb[NL80211_ATTR_IFINDEX]);
    if (tb[NL80211_ATTR_IFTYPE]) w.iftype = nla_get_u32(tb[NL80211_ATTR_IFTYPE]);
    if (tb[NL80211_ATTR_SSID]) {
      w.ssid.assign(static_cast<const char*>(nla_data(tb[NL80211_ATTR_SSID])), nla_len(tb[NL80211_ATTR_SSID]));
      w.has_ssid = true;
    }
    out.push_back(std::move(w));
  });
  return out;
}

InterfaceGuid guid_for_index(std::uint32_t ifindex) {
  // Linux interfaces have no GUID; the index is the stable key within one snapshot.
  InterfaceGuid guid{};
  std::memcpy(guid.data(), &ifindex, sizeof ifindex);
  guid[15] = 0x4c;
  return guid;
}

std::uint32_t if_type_for(unsigned arptype, bool wifi) {
  if (wifi) return kIfTypeWifi;
  switch (arptype) {
    case ARPHRD_ETHER: return kIfTypeEthernet;
    case ARPHRD_PPP: return kIfTypePpp;
    case ARPHRD_LOOPBACK: return kIfTypeLoopback;
    case ARPHRD_NONE:  // tun, wireguard
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE: return kIfTypeTunnel;
    default: return kIfTypeOther;
  }
}

class LinuxNetworkTables final : public NetworkTables {
 public:
  std::vector<RawRoute> forward_table(std::uint16_t family) override {
    std::vector<RawRoute> rows;
    Socket sk = route_socket();
    nl_cache* raw = nullptr;
    if (!sk || rtnl_route_alloc_cache(sk.get(), to_linux_family(family), 0, &raw) < 0) return rows;
    Cache cache(raw);
    for_each_object<rtnl_route>(cache.get(), [&](rtnl_route* route) {
      if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST) return;
      nl_addr* dst = rtnl_route_get_dst(route);
      auto prefix = static_cast<std::uint8_t>(dst ? nl_addr_get_prefixlen(dst) : 0);
      // A multipath route gives one row per next hop.
      int hops = rtnl_route_get_nnexthops(route);
      for (int i = 0; i < hops; ++i) {
        rtnl_nexthop* nh = rtnl_route_nexthop_n(route, i);
        if (!nh) continue;
        rows.push_back(RawRoute{static_cast<std::uint32_t>(rtnl_route_nh_get_ifindex(nh)),
                                rtnl_route_get_priority(route), prefix, from_nl_addr(rtnl_route_nh_get_gateway(nh))});
      }
    });
    return rows;
  }

  std::vector<RawAdapter> adapters() override {
    std::vector<RawAdapter> rows;
    Socket sk = route_socket();
    nl_cache* raw_links = nullptr;
    if (!sk || rtnl_link_alloc_cache(sk.get(), AF_UNSPEC, &raw_links) < 0) return rows;
    Cache links(raw_links);

    std::map<int, std::vector<RawUnicastAddress>> addresses;
    nl_cache* raw_addrs = nullptr;
    if (rtnl_addr_alloc_cache(sk.get(), &raw_addrs) >= 0) {
      Cache addrs(raw_addrs);
      for_each_object<rtnl_addr>(addrs.get(), [&](rtnl_addr* a) {
        IpAddress local = from_nl_addr(rtnl_addr_get_local(a));
        if (local.family == 0) return;
        addresses[rtnl_addr_get_ifindex(a)].push_back(
            RawUnicastAddress{local, static_cast<std::uint8_t>(rtnl_addr_get_prefixlen(a))});
      });
    }

    std::set<std::uint32_t> wifi;
    GenlSocket genl = nl80211_socket();
    for (const auto& w : wifi_interfaces(genl)) wifi.insert(w.ifindex);

    for_each_object<rtnl_link>(links.get(), [&](rtnl_link* link) {
      RawAdapter a;
      a.if_index = static_cast<std::uint32_t>(rtnl_link_get_ifindex(link));
      a.ipv6_if_index = a.if_index;
      const char* name = rtnl_link_get_name(link);
      a.name = text::utf8_lossy(name ? name : "");
      a.guid = guid_for_index(a.if_index);
      a.if_type = if_type_for(rtnl_link_get_arptype(link), wifi.count(a.if_index) > 0);
      unsigned flags = rtnl_link_get_flags(link);
      std::uint8_t oper = rtnl_link_get_operstate(link);
      // Links without carrier reporting (loopback, tun) say "unknown" while they work.
      a.up = (flags & IFF_UP) && (oper == IF_OPER_UP || (oper == IF_OPER_UNKNOWN && (flags & IFF_LOWER_UP)));
      if (auto it = addresses.find(static_cast<int>(a.if_index)); it != addresses.end()) a.unicast = it->second;
      rows.push_back(std::move(a));
    });
    return rows;
  }

  std::vector<RawNeighbor> neighbor_table(std::uint16_t family) override {
    std::vector<RawNeighbor> rows;
    Socket sk = route_socket();
    nl_cache* raw = nullptr;
    if (!sk || rtnl_neigh_alloc_cache(sk.get(), &raw) < 0) return rows;
    Cache cache(raw);
    for_each_object<rtnl_neigh>(cache.get(), [&](rtnl_neigh* n) {
      IpAddress dst = from_nl_addr(rtnl_neigh_get_dst(n));
      if (dst.family != family) return;
      RawNeighbor row{static_cast<std::uint32_t>(rtnl_neigh_get_ifindex(n)), dst, {}};
      if (nl_addr* ll = rtnl_neigh_get_lladdr(n)) {
        const auto* bytes = static_cast<const std::uint8_t*>(nl_addr_get_binary_addr(ll));
        row.physical_address.assign(bytes, bytes + nl_addr_get_len(ll));
      }
      rows.push_back(std::move(row));
    });
    return rows;
  }

  std::vector<RawWlanConnection> wlan_connections() override {
    std::vector<RawWlanConnection> rows;
    GenlSocket genl = nl80211_socket();
    for (const WifiInterface& w : wifi_interfaces(genl)) {
      if (w.iftype != NL80211_IFTYPE_STATION) continue;
      std::optional<std::array<std::uint8_t, 6>> bssid;
      std::string ie_ssid;
      bool has_ie_ssid = false;
      nl80211_dump(genl, NL80211_CMD_GET_SCAN, w.ifindex, [&](nlattr** tb) {
        if (!tb[NL80211_ATTR_BSS]) return;
        nlattr* bss[NL80211_BSS_MAX + 1] = {};
        if (nla_parse_nested(bss, NL80211_BSS_MAX, tb[NL80211_ATTR_BSS], nullptr) != 0) return;
        if (!bss[NL80211_BSS_STATUS] || !bss[NL80211_BSS_BSSID] || nla_len(bss[NL80211_BSS_BSSID]) != 6) return;
        std::uint32_t status = nla_get_u32(bss[NL80211_BSS_STATUS]);
        if (status != NL80211_BSS_STATUS_ASSOCIATED && status != NL80211_BSS_STATUS_IBSS_JOINED) return;
        std::array<std::uint8_t, 6> mac{};
        std::memcpy(mac.data(), nla_data(bss[NL80211_BSS_BSSID]), 6);
        bssid = mac;
        if (nlattr* ies = bss[NL80211_BSS_INFORMATION_ELEMENTS]) {
          const auto* p = static_cast<const std::uint8_t*>(nla_data(ies));
          int left = nla_len(ies);
          while (left >= 2 && 2 + p[1] <= left) {
            if (p[0] == 0) {  // the SSID element
              ie_ssid.assign(reinterpret_cast<const char*>(p + 2), p[1]);
              has_ie_ssid = true;
              break;
            }
            left -= 2 + p[1];
            p += 2 + p[1];
          }
        }
      });
      if (!bssid) continue;  // not associated
      RawWlanConnection row;
      row.interface_guid = guid_for_index(w.ifindex);
      const std::string& ssid = w.has_ssid ? w.ssid : ie_ssid;
      row.ssid_length = (w.has_ssid || has_ie_ssid) ? static_cast<std::uint32_t>(ssid.size()) : 0;
      std::copy_n(ssid.begin(), std::min<std::size_t>(ssid.size(), row.ssid.size()), row.ssid.begin());
      row.bssid = *bssid;
      rows.push_back(row);
    }
    return rows;
  }
};

// ---- notifications ----

// One subscribed netlink socket and the thread that reads it.
class Subscription {
 public:
  Subscription(Socket sk, void* context) : sk_(std::move(sk)), context_(context) {}
  ~Subscription() { stop(); }

  int start() {
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return errno;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return 0;
  }

  void stop() {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
  }

 private:
  void run() {
    int fd = nl_socket_get_fd(sk_.get());
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!fds[0].revents) continue;
      // One call per datagram; an overrun (ENOBUFS) still means something changed.
      for (;;) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == ENOBUFS)) {
          dispatch_notification(context_);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
      }
    }
  }

  Socket sk_;
  void* context_;
  int wake_ = -1;
  std::thread thread_;
};

class LinuxNotificationPort final : public NotificationPort {
 public:
  const Names& names() const override {
    static const Names names{"rtnetlink route subscription", "rtnetlink interface subscription",
                             "nl80211 lookup", "nl80211 subscription", "mlme", kLogTarget,
                             "Failed to register network change notifications: "};
    return names;
  }

  std::uint32_t notify_route_change(std::uint16_t family, void* context, Handle& out) override {
    return subscribe({family == kFamilyInet ? RTNLGRP_IPV4_ROUTE : RTNLGRP_IPV6_ROUTE}, context, out);
  }

  std::uint32_t notify_interface_change(std::uint16_t family, void* context, Handle& out) override {
    return subscribe({RTNLGRP_LINK, family == kFamilyInet ? RTNLGRP_IPV4_IFADDR : RTNLGRP_IPV6_IFADDR}, context, out);
  }

  void cancel(Handle registration) override {
    std::unique_ptr<Subscription> sub;
    {
      std::lock_guard lock(mutex_);
      auto it = subscriptions_.find(registration);
      if (it == subscriptions_.end()) return;
      sub = std::move(it->second);
      subscriptions_.erase(it);
    }
    sub.reset();  // joins the reader
  }

  std::uint32_t wlan_open(Handle& client) override {
    GenlSocket genl = nl80211_socket();
    if (genl.family < 0) return static_cast<std::uint32_t>(NLE_OBJ_NOTFOUND);
    std::lock_guard lock(mutex_);
    client = ++next_;
    wlan_clients_[client] = std::move(genl);
    return 0;
  }

  std::uint32_t wlan_register(Handle client, void* context) override {
    Socket sk;
    {
      std::lock_guard lock(mutex_);
      auto it = wlan_clients_.find(client);
      if (it == wlan_clients_.end()) return static_cast<std::uint32_t>(NLE_BAD_SOCK);
      int group = genl_ctrl_resolve_grp(it->second.sk.get(), "nl80211", "mlme");
      if (group < 0) return static_cast<std::uint32_t>(-group);
      sk.reset(nl_socket_alloc());
      if (!sk || genl_connect(sk.get()) < 0) return static_cast<std::uint32_t>(NLE_NOMEM);
      nl_socket_disable_seq_check(sk.get());
      if (int rc = nl_socket_add_memberships(sk.get(), group, 0); rc < 0) return static_cast<std::uint32_t>(-rc);
    }
    Handle handle = 0;
    std::uint32_t rc = add(std::move(sk), context, handle);
    if (rc == 0) {
      std::lock_guard lock(mutex_);
      wlan_subscriptions_[client] = handle;
    }
    return rc;
  }

  void wlan_unregister(Handle client) override {
    Handle sub = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = wlan_subscriptions_.find(client);
      if (it == wlan_subscriptions_.end()) return;
      sub = it->second;
      wlan_subscriptions_.erase(it);
    }
    cancel(sub);
  }

  void wlan_close(Handle client) override {
    std::lock_guard lock(mutex_);
    wlan_clients_.erase(client);
  }

  std::string ip_error_text(std::uint32_t code) const override { return error_text(code); }
  std::string wlan_error_text(std::uint32_t code) const override { return error_text(code); }

 private:
  static std::string error_text(std::uint32_t code) {
    return std::string(nl_geterror(static_cast<int>(code))) + " (" + std::to_string(code) + ")";
  }

  std::uint32_t subscribe(std::initializer_list<int> groups, void* context, Handle& out) {
    Socket sk(nl_socket_alloc());
    if (!sk) return static_cast<std::uint32_t>(NLE_NOMEM);
    nl_socket_disable_seq_check(sk.get());
    if (int rc = nl_connect(sk.get(), NETLINK_ROUTE); rc < 0) return static_cast<std::uint32_t>(-rc);
    for (int group : groups)
      if (int rc = nl_socket_add_memberships(sk.get(), group, 0); rc < 0) return static_cast<std::uint32_t>(-rc);
    return add(std::move(sk), context, out);
  }

  std::uint32_t add(Socket sk, void* context, Handle& out) {
    auto sub = std::make_unique<Subscription>(std::move(sk), context);
    if (int rc = sub->start(); rc != 0) return static_cast<std::uint32_t>(NLE_NOMEM);
    std::lock_guard lock(mutex_);
    out = ++next_;
    subscriptions_[out] = std::move(sub);
    return 0;
  }

  std::mutex mutex_;
  Handle next_ = 0;
  std::map<Handle, std::unique_ptr<Subscription>> subscriptions_;
  std::map<Handle, GenlSocket> wlan_clients_;
  std::map<Handle, Handle> wlan_subscriptions_;
};

}  // namespace

void name_current_thread(const char* name) noexcept {
  char shortened[16] = {};  // the kernel keeps 15 bytes and the terminator
  std::strncpy(shortened, name, sizeof shortened - 1);
  pthread_setname_np(pthread_self(), shortened);
}

std::unique_ptr<NetworkTables> make_network_tables() { return std::make_unique<LinuxNetworkTables>(); }
std::unique_ptr<NotificationPort> make_notification_port() { return std::make_unique<LinuxNotificationPort>(); }

}  // namespace varn::sensors
