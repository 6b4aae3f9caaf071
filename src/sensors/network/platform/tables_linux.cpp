// The Linux tables: rtnetlink dumps (read directly) fill the route, adapter and neighbour
// rows; nl80211 (libnl-genl) gives the Wi-Fi association.
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/os/platform/unique_fd_linux.hpp"
#include "base/text/utf.hpp"
#include "sensors/network/platform/netlink_linux.hpp"
#include "sensors/network/platform/platform.hpp"

namespace varn::sensors {
namespace {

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

// One dump request of `type` with the fixed header `body` (and one optional u32 attribute);
// every answer goes to `on_message`. False when the dump failed. An interrupted dump (the
// table changed while it was read) is read again from the start, as the library does, after
// `restart` has dropped what the interrupted one delivered.
template <typename Body, typename F, typename R>
bool rtnl_dump(std::uint16_t type, const Body& body, std::optional<std::pair<std::uint16_t, std::uint32_t>> extra,
               F&& on_message, R&& restart) {
  const base::os::UniqueFd socket_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket_fd.valid()) return false;
  const int fd = socket_fd.get();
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
    bool ok = rtnl_dump(
        RTM_GETROUTE, query, std::pair<std::uint16_t, std::uint32_t>{RTA_TABLE, RT_TABLE_MAIN},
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
        },
        [&] { rows.clear(); });
    if (!ok) rows.clear();
    return rows;
  }

  std::vector<RawAdapter> adapters() override {
    std::vector<RawAdapter> rows;
    ifinfomsg link_query{};
    link_query.ifi_family = AF_UNSPEC;
    bool ok = rtnl_dump(
        RTM_GETLINK, link_query, std::pair<std::uint16_t, std::uint32_t>{IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS},
        [&](const nlmsghdr* h) {
          if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
          const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
          Attributes<IFLA_OPERSTATE + 1> tb(IFLA_RTA(link), static_cast<int>(IFLA_PAYLOAD(h)));
          RawAdapter a;
          a.if_index = static_cast<std::uint32_t>(link->ifi_index);
          a.ipv6_if_index = a.if_index;
          std::string name;
          if (const rtattr* n = tb[IFLA_IFNAME])
            name.assign(static_cast<const char*>(RTA_DATA(n)),
                        strnlen(static_cast<const char*>(RTA_DATA(n)), RTA_PAYLOAD(n)));
          a.name = base::text::utf8_lossy(name);
          a.guid = guid_for_index(a.if_index);
          a.if_type = link->ifi_type;  // the ARP type until the Wi-Fi interfaces are known
          unsigned flags = link->ifi_flags;
          std::uint8_t oper = attribute_value<std::uint8_t>(tb[IFLA_OPERSTATE]).value_or(IF_OPER_UNKNOWN);
          // Links without carrier reporting (loopback, tun) say "unknown" while they work.
          a.up = (flags & IFF_UP) && (oper == IF_OPER_UP || (oper == IF_OPER_UNKNOWN && (flags & IFF_LOWER_UP)));
          rows.push_back(std::move(a));
        },
        [&] { rows.clear(); });
    if (!ok) return {};

    std::map<int, std::vector<RawUnicastAddress>> addresses;
    ifaddrmsg address_query{};
    address_query.ifa_family = AF_UNSPEC;
    bool addresses_ok = rtnl_dump(
        RTM_GETADDR, address_query, std::nullopt,
        [&](const nlmsghdr* h) {
          if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
          const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
          Attributes<IFA_LOCAL + 1> tb(IFA_RTA(address), static_cast<int>(IFA_PAYLOAD(h)));
          // IPv4 gives the local address as IFA_LOCAL (IFA_ADDRESS is the peer on point-to-point
          // links); IPv6 gives IFA_ADDRESS only.
          IpAddress local = from_attribute(address->ifa_family, tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS]);
          if (local.family == 0) return;
          addresses[static_cast<int>(address->ifa_index)].push_back(RawUnicastAddress{local, address->ifa_prefixlen});
        },
        [&] { addresses.clear(); });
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
    bool ok = rtnl_dump(
        RTM_GETNEIGH, query, std::nullopt,
        [&](const nlmsghdr* h) {
          if (h->nlmsg_type != RTM_NEWNEIGH || h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return;
          const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(h));
          if (neighbour->ndm_family != linux_family) return;
          Attributes<NDA_LLADDR + 1> tb(
              reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg))),
              static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg))));
          IpAddress dst = from_attribute(linux_family, tb[NDA_DST]);
          if (dst.family != family) return;
          RawNeighbor row{static_cast<std::uint32_t>(neighbour->ndm_ifindex), dst, {}};
          if (const rtattr* ll = tb[NDA_LLADDR]) {
            const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(ll));
            row.physical_address.assign(bytes, bytes + RTA_PAYLOAD(ll));
          }
          rows.push_back(std::move(row));
        },
        [&] { rows.clear(); });
    if (!ok) rows.clear();
    return rows;
  }

  RawWlanTable wlan_connections() override {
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
    return RawWlanTable{std::move(rows), false};
  }
};

}  // namespace

std::shared_ptr<NetworkTables> make_platform_network_tables() { return std::make_shared<LinuxNetworkTables>(); }

}  // namespace varn::sensors
