// bench-route-change: time from a default-route change to the running program's announcement of
// it, for run.sh. The program runs with debug logging, and every changed network picture writes
// one "refresh_and_emit: connected=" record through to its log file just before it is emitted
// as "network-updated"; the log is watched with inotify.
//   bench-route-change --pid PID --log FILE --link IF --via GATEWAY --via GATEWAY [--changes N]
// The default route is replaced alternately via the two gateways (the first is the current one);
// per change it prints the latency, the rtnetlink notices the kernel sent meanwhile (each one
// restarts the program's 300 ms quiet window) and whether the program's verification poll woke
// meanwhile (a tick inside an open window leaves it as it is). Last line: "summary MIN MEDIAN MAX
// POSTPONED", POSTPONED counting the changes with either.
#include "default_route.hpp"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using bench_route::replace_default_route;
using Steady = std::chrono::steady_clock;

// The groups the program's watcher listens to.
int subscribe_like_the_watcher() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int drain_notices(int fd) {
  int count = 0;
  char buffer[32 * 1024];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return count;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) ++count;
  }
}

// How often the program's verification-poll thread has been put on a CPU (schedstat's third field).
std::optional<unsigned long long> poll_thread_runs(const std::string& task_dir) {
  if (task_dir.empty()) return std::nullopt;
  std::ifstream in(task_dir + "/schedstat");
  unsigned long long on_cpu = 0, waiting = 0, runs = 0;
  if (!(in >> on_cpu >> waiting >> runs)) return std::nullopt;
  return runs;
}

std::string find_poll_thread(const std::string& pid) {
  std::string base = "/proc/" + pid + "/task";
  DIR* dir = opendir(base.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string comm;
    std::ifstream(base + "/" + entry->d_name + "/comm") >> comm;
    if (comm == "network-verify-") found = base + "/" + entry->d_name;
  }
  closedir(dir);
  return found;
}

// Counts the announcement records appended to the log since the last call.
class LogWatch {
 public:
  explicit LogWatch(const std::string& path) : path_(path) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_MODIFY);
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    offset_ = in.tellg();
  }
  int fd() const { return fd_; }
  int new_announcements() {
    char events[4096];
    while (read(fd_, events, sizeof events) > 0) {
    }
    std::ifstream in(path_, std::ios::binary);
    in.seekg(offset_);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only whole lines count; a partial one is read again next time.
    std::size_t end = chunk.rfind('\n');
    if (end == std::string::npos) return 0;
    chunk.resize(end + 1);
    offset_ += static_cast<std::streamoff>(chunk.size());
    int count = 0;
    for (std::size_t at = 0; (at = chunk.find("refresh_and_emit: connected=", at)) != std::string::npos; ++at) ++count;
    return count;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::streamoff offset_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string pid, log, link;
  std::vector<std::string> gateways;
  int changes = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--pid")
      pid = value;
    else if (key == "--log")
      log = value;
    else if (key == "--link")
      link = value;
    else if (key == "--via")
      gateways.push_back(value);
    else if (key == "--changes")
      changes = std::stoi(value);
  }
  if (pid.empty() || log.empty() || link.empty() || gateways.size() != 2 || changes < 1) {
    std::fprintf(stderr, "usage: %s --pid PID --log FILE --link IF --via GATEWAY --via GATEWAY [--changes N]\n",
                 argv[0]);
    return 2;
  }
  int notices_fd = subscribe_like_the_watcher();
  if (notices_fd < 0) {
    std::perror("bench-route-change: rtnetlink");
    return 1;
  }
  LogWatch watch(log);
  if (watch.fd() < 0) {
    std::perror("bench-route-change: inotify");
    return 1;
  }
  std::string poll_thread = find_poll_thread(pid);

  std::vector<double> latencies;
  int postponed = 0;
  for (int i = 1; i <= changes; ++i) {
    drain_notices(notices_fd);
    watch.new_announcements();
    auto runs_before = poll_thread_runs(poll_thread);
    auto start = Steady::now();
    if (!replace_default_route(gateways[i % 2].c_str(), link.c_str())) {
      std::fprintf(stderr, "bench-route-change: could not replace the default route\n");
      return 1;
    }
    int notices = 0;
    bool announced = false;
    while (!announced && Steady::now() - start < std::chrono::seconds(10)) {
      pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {notices_fd, POLLIN, 0}};
      poll(fds, 2, 100);
      if (fds[1].revents) notices += drain_notices(notices_fd);
      announced = watch.new_announcements() > 0;
    }
    if (!announced) {
      std::fprintf(stderr, "bench-route-change: no announcement within 10 s of change %d\n", i);
      return 1;
    }
    double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    notices += drain_notices(notices_fd);
    auto runs_after = poll_thread_runs(poll_thread);
    bool tick = runs_before && runs_after && *runs_after != *runs_before;
    if (notices > 1 || tick) ++postponed;
    latencies.push_back(ms);
    std::printf("  %2d  %6.1f ms  %d notice%s%s\n", i, ms, notices, notices == 1 ? "" : "s",
                tick ? ", verification tick in the window" : "");
  }
  replace_default_route(gateways[0].c_str(), link.c_str());
  std::sort(latencies.begin(), latencies.end());
  std::printf("summary %.1f %.1f %.1f %d\n", latencies.front(), latencies[(latencies.size() - 1) / 2], latencies.back(),
              postponed);
  return 0;
}
