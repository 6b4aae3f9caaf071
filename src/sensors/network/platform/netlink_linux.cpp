#include "sensors/network/platform/netlink_linux.hpp"

#include "base/os/platform/unique_fd_linux.hpp"

#include <linux/genetlink.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varn::sensors {

int genl_family_id(const char* name) {
  const base::os::UniqueFd socket_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
  if (!socket_fd.valid()) return -1;
  const int fd = socket_fd.get();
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

}  // namespace varn::sensors
