// The Linux change notifications: subscribed rtnetlink sockets for routes, links and
// addresses, and nl80211's mlme group for Wi-Fi, read by one thread.
#include <linux/rtnetlink.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sensors/network/platform/platform.hpp"
#include "sensors/network/platform/netlink_linux.hpp"

namespace varn::sensors {
namespace {

constexpr std::string_view kLogTarget = "korvel_app_lib::sensors::network::platform::linux";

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

std::unique_ptr<NotificationPort> make_notification_port() { return std::make_unique<LinuxNotificationPort>(); }

}  // namespace varn::sensors
