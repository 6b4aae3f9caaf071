#pragma once
// The netlink pieces both Linux adapters use: sockets, attribute lookup, the nl80211 family.
#include <linux/rtnetlink.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

namespace varn::sensors {

struct SocketCloser {
  void operator()(nl_sock* sk) const { nl_socket_free(sk); }
};
using Socket = std::unique_ptr<nl_sock, SocketCloser>;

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

struct GenlSocket {
  Socket sk;
  int family = -1;
};

// The generic-netlink family number of `name`, or -1 when the kernel has no such family (no
// Wi-Fi driver loaded: the usual case on wired machines, asked on every collection).
int genl_family_id(const char* name);

// A connected generic-netlink socket and nl80211's family number; family -1 when either fails.
GenlSocket nl80211_socket();

}  // namespace varn::sensors
