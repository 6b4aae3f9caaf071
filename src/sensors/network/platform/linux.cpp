// Linux adapters: rtnetlink (libnl-route) fills the table rows and delivers route, link and
// address notifications; nl80211 (libnl-genl) gives the Wi-Fi association and its events.
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/genetlink.h>
#include <linux/neighbour.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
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

int to_linux_family(std::uint16_t family) { return family == kFamilyInet ? AF_INET : AF_INET6; }

// ---- rtnetlink dumps ----
// The tables are read with plain dump requests and only the attributes the snapshot uses are
// parsed: the library's object caches cost several times the kernel's share per collection.

IpAddress from_attribute(int family, const rtattr* attribute) {
  IpAddress out;
  if (!attribute) return out;
  const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(attribute));
  std::size_t length = RTA_PAYLOAD(attribute);
  if (family == AF_INET && length == 4) {
    out.family = kFamilyInet;
  } else if (family == AF_INET6 && length == 16) {
    out.family = kFamilyInet6;
  } else {
    return out;
  }
  std::copy_n(bytes, length, out.bytes.begin());
  return out;
}

// Attributes of one message by type; later duplicates win, unknown types are skipped.
template <std::size_t N>
struct Attributes {
  std::array<const rtattr*, N> at{};
  Attributes(const rtattr* first, int length) {
    for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length))
      if (a->rta_type < N) at[a->rta_type] = a;
  }
  const rtattr* operator[](std::size_t type) const { return type < N ? at[type] : nullptr; }
};

template <typename T>
std::optional<T> attribute_value(const rtattr* a) {
  if (!a || RTA_PAYLOAD(a) < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, RTA_DATA(a), sizeof(T));
  return value;
}

// One dump request of `type` with the fixed header `body` (and one optional u32 attribute);
// every answer goes to `on_message`. False when the dump failed. An interrupted dump (the
// table changed while it was read) is read again from the start, as the library does, after
// `restart` has dropped what the interrupted one delivered.
template <typename Body, typename F, typename R>
bool rtnl_dump(std::uint16_t type, const Body& body, std::optional<std::pair<std::uint16_t, std::uint32_t>> extra,
               F&& on_message, R&& restart) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  // Lets the kernel apply the request's filters (family, table) itself; older kernels ignore
  // them and the rows are filtered here anyway.
  int one = 1;
  (void)setsockopt(fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &one, sizeof one);

  struct {
    nlmsghdr header;
    Body body;
    char attributes[RTA_SPACE(sizeof(std::uint32_t))];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.body = body;
  if (extra) {
    auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    a->rta_type = extra->first;
    a->rta_len = RTA_LENGTH(sizeof(std::uint32_t));
    std::memcpy(RTA_DATA(a), &extra->second, sizeof(std::uint32_t));
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_SPACE(sizeof(std::uint32_t));
  }

  // The kernel fills a dump datagram up to the largest buffer seen, at most 32 KiB.
  alignas(nlmsghdr) char buffer[32 * 1024];
  for (int attempt = 0; attempt < 5; ++attempt) {
    request.header.nlmsg_seq = static_cast<std::uint32_t>(attempt + 1);
    if (send(fd, &request, request.header.nlmsg_len, 0) < 0) return false;
    bool interrupted = false;
    for (bool done = false; !done;) {
      msghdr message{};
      iovec io{buffer, sizeof buffer};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      ssize_t n = recvmsg(fd, &message, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || (message.msg_flags & MSG_TRUNC)) return false;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != request.header.nlmsg_seq) continue;  // a late answer to an abandoned attempt
        if (h->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
        if (h->nlmsg_type == NLMSG_DONE) {
          done = true;
          break;
        }
        if (h->nlmsg_type == NLMSG_ERROR) return false;
        on_message(h);
      }
    }
    if (!interrupted) return true;
    restart();
  }
  return false;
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

// The generic-netlink family number of `name`, or -1 when the kernel has no such family (no
// Wi-Fi driver loaded: the usual case on wired machines, asked on every collection).
int genl_family_id(const char* name) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
  if (fd < 0) return -1;
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct {
    nlmsghdr header;
    genlmsghdr genl;
    char attributes[RTA_SPACE(GENL_NAMSIZ)];
  } request{};
  std::size_t name_length = strnlen(name, GENL_NAMSIZ - 1) + 1;
  request.header.nlmsg_len = NLMSG_LENGTH(GENL_HDRLEN) + NLA_HDRLEN + NLA_ALIGN(name_length);
  request.header.nlmsg_type = GENL_ID_CTRL;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.genl.cmd = CTRL_CMD_GETFAMILY;
  request.genl.version = 1;
  auto* a = reinterpret_cast<nlattr*>(request.attributes);
  a->nla_type = CTRL_ATTR_FAMILY_NAME;
  a->nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + name_length);
  std::memcpy(reinterpret_cast<char*>(a) + NLA_HDRLEN, name, name_length - 1);
  if (send(fd, &request, request.header.nlmsg_len, 0) < 0) return -1;
  alignas(nlmsghdr) char answer[4096];
  ssize_t n;
  do n = recv(fd, answer, sizeof answer, 0);
  while (n < 0 && errno == EINTR);
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(answer); n > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != GENL_ID_CTRL || h->nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) continue;
    Attributes<CTRL_ATTR_FAMILY_ID + 1> tb(
        reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(h)) + GENL_HDRLEN),
        static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN)));
    if (auto id = attribute_value<std::uint16_t>(tb[CTRL_ATTR_FAMILY_ID])) return *id;
  }
  return -1;
}

GenlSocket nl80211_socket() {
  int family = genl_family_id("nl80211");
  if (family < 0) return {};
  GenlSocket out;
  out.sk.reset(nl_socket_alloc());
  if (!out.sk || genl_connect(out.sk.get()) < 0) return {};
  out.family = family;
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
    const int linux_family = to_linux_family(family);
    rtmsg query{};
    query.rtm_family = static_cast<unsigned char>(linux_family);
    query.rtm_table = RT_TABLE_MAIN;
    bool ok = rtnl_dump(RTM_GETROUTE, query, std::pair<std::uint16_t, std::uint32_t>{RTA_TABLE, RT_TABLE_MAIN},
                        [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
      const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
      if (route->rtm_family != linux_family || route->rtm_type != RTN_UNICAST) return;
      Attributes<RTA_MAX + 1> tb(RTM_RTA(route), static_cast<int>(RTM_PAYLOAD(h)));
      std::uint32_t table = attribute_value<std::uint32_t>(tb[RTA_TABLE]).value_or(route->rtm_table);
      if (table != RT_TABLE_MAIN) return;
      std::uint32_t metric = attribute_value<std::uint32_t>(tb[RTA_PRIORITY]).value_or(0);
      // A multipath route gives one row per next hop.
      if (const rtattr* multipath = tb[RTA_MULTIPATH]) {
        int left = static_cast<int>(RTA_PAYLOAD(multipath));
        const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath));
        while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
               hop->rtnh_len <= left) {
          Attributes<RTA_MAX + 1> nh(RTNH_DATA(hop), static_cast<int>(hop->rtnh_len - RTNH_LENGTH(0)));
          rows.push_back(RawRoute{static_cast<std::uint32_t>(hop->rtnh_ifindex), metric, route->rtm_dst_len,
                                  from_attribute(linux_family, nh[RTA_GATEWAY])});
          left -= RTNH_ALIGN(hop->rtnh_len);
          hop = RTNH_NEXT(hop);
        }
        return;
      }
      rows.push_back(RawRoute{attribute_value<std::uint32_t>(tb[RTA_OIF]).value_or(0), metric, route->rtm_dst_len,
                              from_attribute(linux_family, tb[RTA_GATEWAY])});
    }, [&] { rows.clear(); });
    if (!ok) rows.clear();
    return rows;
  }

  std::vector<RawAdapter> adapters() override {
    std::vector<RawAdapter> rows;
    ifinfomsg link_query{};
    link_query.ifi_family = AF_UNSPEC;
    bool ok = rtnl_dump(RTM_GETLINK, link_query,
                        std::pair<std::uint16_t, std::uint32_t>{IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS},
                        [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
      const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
      Attributes<IFLA_OPERSTATE + 1> tb(IFLA_RTA(link), static_cast<int>(IFLA_PAYLOAD(h)));
      RawAdapter a;
      a.if_index = static_cast<std::uint32_t>(link->ifi_index);
      a.ipv6_if_index = a.if_index;
      std::string name;
      if (const rtattr* n = tb[IFLA_IFNAME])
        name.assign(static_cast<const char*>(RTA_DATA(n)), strnlen(static_cast<const char*>(RTA_DATA(n)), RTA_PAYLOAD(n)));
      a.name = text::utf8_lossy(name);
      a.guid = guid_for_index(a.if_index);
      a.if_type = link->ifi_type;  // the ARP type until the Wi-Fi interfaces are known
      unsigned flags = link->ifi_flags;
      std::uint8_t oper = attribute_value<std::uint8_t>(tb[IFLA_OPERSTATE]).value_or(IF_OPER_UNKNOWN);
      // Links without carrier reporting (loopback, tun) say "unknown" while they work.
      a.up = (flags & IFF_UP) && (oper == IF_OPER_UP || (oper == IF_OPER_UNKNOWN && (flags & IFF_LOWER_UP)));
      rows.push_back(std::move(a));
    }, [&] { rows.clear(); });
    if (!ok) return {};

    std::map<int, std::vector<RawUnicastAddress>> addresses;
    ifaddrmsg address_query{};
    address_query.ifa_family = AF_UNSPEC;
    bool addresses_ok = rtnl_dump(RTM_GETADDR, address_query, std::nullopt, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
      const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
      Attributes<IFA_LOCAL + 1> tb(IFA_RTA(address), static_cast<int>(IFA_PAYLOAD(h)));
      // IPv4 gives the local address as IFA_LOCAL (IFA_ADDRESS is the peer on point-to-point
      // links); IPv6 gives IFA_ADDRESS only.
      IpAddress local = from_attribute(address->ifa_family, tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS]);
      if (local.family == 0) return;
      addresses[static_cast<int>(address->ifa_index)].push_back(RawUnicastAddress{local, address->ifa_prefixlen});
    }, [&] { addresses.clear(); });
    if (!addresses_ok) addresses.clear();

    std::set<std::uint32_t> wifi;
    GenlSocket genl = nl80211_socket();
    for (const auto& w : wifi_interfaces(genl)) wifi.insert(w.ifindex);

    for (RawAdapter& a : rows) {
      a.if_type = if_type_for(a.if_type, wifi.count(a.if_index) > 0);
      if (auto it = addresses.find(static_cast<int>(a.if_index)); it != addresses.end()) a.unicast = it->second;
    }
    return rows;
  }

  std::vector<RawNeighbor> neighbor_table(std::uint16_t family) override {
    std::vector<RawNeighbor> rows;
    const int linux_family = to_linux_family(family);
    ndmsg query{};
    query.ndm_family = static_cast<unsigned char>(linux_family);
    bool ok = rtnl_dump(RTM_GETNEIGH, query, std::nullopt, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWNEIGH || h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return;
      const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(h));
      if (neighbour->ndm_family != linux_family) return;
      Attributes<NDA_LLADDR + 1> tb(reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(neighbour) +
                                                                     NLMSG_ALIGN(sizeof(ndmsg))),
                                    static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg))));
      IpAddress dst = from_attribute(linux_family, tb[NDA_DST]);
      if (dst.family != family) return;
      RawNeighbor row{static_cast<std::uint32_t>(neighbour->ndm_ifindex), dst, {}};
      if (const rtattr* ll = tb[NDA_LLADDR]) {
        const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(ll));
        row.physical_address.assign(bytes, bytes + RTA_PAYLOAD(ll));
      }
      rows.push_back(std::move(row));
    }, [&] { rows.clear(); });
    if (!ok) rows.clear();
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

// The subscribed netlink sockets and the one thread that reads them all: a subscription is a
// socket, not a thread of its own, so the five of a start cost one thread.
class SubscriptionReader {
 public:
  SubscriptionReader() = default;
  SubscriptionReader(const SubscriptionReader&) = delete;
  SubscriptionReader& operator=(const SubscriptionReader&) = delete;
  ~SubscriptionReader() {
    stop();
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
  }

  // 0, or the errno of what failed; the socket is then released.
  int add(std::uintptr_t key, Socket sk, ChangeCallback callback) {
    std::lock_guard lock(mutex_);
    if (int rc = ensure_running(); rc != 0) return rc;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, nl_socket_get_fd(sk.get()), &event) < 0) return errno;
    entries_[key] = Entry{std::move(sk), std::move(callback)};
    return 0;
  }

  // Returns once the subscription's callback cannot run any more: the reader dispatches under
  // the same lock.
  void remove(std::uintptr_t key) {
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return;
      (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, nl_socket_get_fd(it->second.sk.get()), nullptr);
      entries_.erase(it);
      last = entries_.empty();
    }
    if (last) stop();
  }

 private:
  struct Entry {
    Socket sk;
    ChangeCallback callback;
  };

  int ensure_running() {
    if (thread_.joinable()) return 0;
    if (epoll_ < 0 && (epoll_ = epoll_create1(EPOLL_CLOEXEC)) < 0) return errno;
    if (wake_ < 0) {
      if ((wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) return errno;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = kWakeKey;
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) < 0) return errno;
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return 0;
  }

  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return;
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
      thread.swap(thread_);
    }
    thread.join();
    std::uint64_t drained = 0;
    [[maybe_unused]] auto n = read(wake_, &drained, sizeof drained);
  }

  void run() {
    std::vector<char> buffer(64 * 1024);
    epoll_event events[8];
    for (;;) {
      int ready = epoll_wait(epoll_, events, 8, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::lock_guard lock(mutex_);
      for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == kWakeKey) return;
        auto it = entries_.find(events[i].data.u64);
        if (it == entries_.end()) continue;  // removed since epoll_wait returned
        const int fd = nl_socket_get_fd(it->second.sk.get());
        // One call per datagram; an overrun (ENOBUFS) still means something changed.
        for (;;) {
          ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n > 0 || (n < 0 && errno == ENOBUFS)) {
            if (it->second.callback) it->second.callback();
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          break;
        }
      }
    }
  }

  static constexpr std::uint64_t kWakeKey = 0;

  std::mutex mutex_;
  std::map<std::uintptr_t, Entry> entries_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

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

class LinuxNotificationPort final : public NotificationPort {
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
    if (genl.family < 0) return refused(kWifiLookupCall, NLE_OBJ_NOTFOUND);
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
    if (reader_.add(key, std::move(sk), std::move(callback)) != 0) return refused(call, NLE_NOMEM);
    return {std::make_unique<ReaderSubscription>(reader_, key), call, std::move(detail)};
  }

  std::mutex mutex_;
  std::uintptr_t next_ = 0;
  // Declared last, so destroyed first: its thread has stopped before the rest goes.
  SubscriptionReader reader_;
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
