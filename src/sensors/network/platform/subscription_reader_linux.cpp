#include "sensors/network/platform/subscription_reader_linux.hpp"

#include "base/runtime/thread_body.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace varn::sensors {

SubscriptionReader::~SubscriptionReader() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    if (running_) wake_locked();
    thread.swap(thread_);
  }
  if (thread.joinable()) thread.join();
  if (wake_ >= 0) close(wake_);
  if (epoll_ >= 0) close(epoll_);
}

int SubscriptionReader::add(std::uintptr_t key, int fd, Callback callback, std::shared_ptr<void> owner) {
  std::lock_guard lock(mutex_);
  if (int rc = ensure_running_locked(); rc != 0) return rc;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = key;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) < 0) {
    const int rc = errno;
    if (entries_.empty()) wake_locked();  // the thread just started for this entry: let it end
    return rc;
  }
  entries_[key] = Entry{fd, std::move(callback), std::move(owner)};
  return 0;
}

void SubscriptionReader::remove(std::uintptr_t key) {
  std::shared_ptr<void> owner;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  owner = std::move(it->second.owner);
  entries_.erase(it);
  // The thread ends itself when it finds the registry empty under this lock; an add() before
  // then keeps it running.
  if (entries_.empty() && running_) wake_locked();
}

bool SubscriptionReader::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

int SubscriptionReader::ensure_running_locked() {
  if (running_) return 0;
  if (epoll_ < 0 && (epoll_ = epoll_create1(EPOLL_CLOEXEC)) < 0) return errno;
  if (wake_ < 0) {
    if ((wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) return errno;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) < 0) return errno;
  }
  // A thread that ended itself gave up the lock as its last act; joining it here is short.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this] { base::run_thread_body("netlink reader", [this] { run(); }); });
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  running_ = true;
  return 0;
}

void SubscriptionReader::wake_locked() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
}

void SubscriptionReader::run() {
  std::vector<char> buffer(64 * 1024);
  epoll_event events[8];
  for (;;) {
    int ready = epoll_wait(epoll_, events, 8, -1);
    if (ready < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (ready < 0) {
      running_ = false;  // the next add() starts a fresh thread
      return;
    }
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        std::uint64_t drained = 0;
        [[maybe_unused]] auto n = read(wake_, &drained, sizeof drained);
        continue;
      }
      auto it = entries_.find(events[i].data.u64);
      if (it == entries_.end()) continue;  // removed since epoll_wait returned
      // One call per datagram; an overrun (ENOBUFS) still means something changed.
      for (;;) {
        ssize_t n = recv(it->second.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == ENOBUFS)) {
          if (it->second.callback) it->second.callback();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
      }
    }
    if (shutting_down_ || entries_.empty()) {
      running_ = false;
      return;
    }
  }
}

}  // namespace varn::sensors
