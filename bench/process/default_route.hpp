// `ip route replace default via GATEWAY dev LINK`, in-process, for the benchmarks that time a
// route change: the start of a measurement is the change itself, not the start of a process.
#pragma once

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace bench_route {

// True once the kernel acknowledged the new default route.
inline bool replace_default_route(const char* gateway, const char* link) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_NEWROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  request.route.rtm_table = RT_TABLE_MAIN;
  request.route.rtm_protocol = RTPROT_BOOT;
  request.route.rtm_scope = RT_SCOPE_UNIVERSE;
  request.route.rtm_type = RTN_UNICAST;
  auto add = [&](unsigned short type, const void* data, unsigned short length) {
    auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    a->rta_type = type;
    a->rta_len = RTA_LENGTH(length);
    std::memcpy(RTA_DATA(a), data, length);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(a->rta_len);
  };
  in_addr via{};
  int index = static_cast<int>(if_nametoindex(link));
  if (inet_pton(AF_INET, gateway, &via) != 1 || index == 0) {
    close(fd);
    return false;
  }
  add(RTA_GATEWAY, &via, sizeof via);
  add(RTA_OIF, &index, sizeof index);
  bool ok = false;
  if (send(fd, &request, request.header.nlmsg_len, 0) == static_cast<ssize_t>(request.header.nlmsg_len)) {
    char answer[512];
    ssize_t n = recv(fd, answer, sizeof answer, 0);
    auto* reply = reinterpret_cast<nlmsghdr*>(answer);
    ok = n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && reply->nlmsg_type == NLMSG_ERROR &&
         reinterpret_cast<nlmsgerr*>(NLMSG_DATA(reply))->error == 0;
  }
  close(fd);
  return ok;
}

}  // namespace bench_route
