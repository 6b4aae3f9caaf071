#pragma once
// The one thread that reads every subscribed netlink socket: a subscription is a socket, not a
// thread of its own, so the five of a start cost one thread.
//
//   SubscriptionReader reader;
//   reader.add(key, fd, on_change, owner);   // 0, or the errno of what failed
//   reader.remove(key);                      // the callback cannot run any more
//
// The thread runs while at least one socket is registered. Whether it runs, and its start and
// its end, are decided under the registry's one lock, so an add() racing the last remove()
// always finds a thread that will read it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace varn::sensors {

class SubscriptionReader {
 public:
  using Callback = std::function<void()>;

  SubscriptionReader() = default;
  SubscriptionReader(const SubscriptionReader&) = delete;
  SubscriptionReader& operator=(const SubscriptionReader&) = delete;
  ~SubscriptionReader();

  // Reads `fd` (a datagram socket) and calls `callback` after each datagram; `owner` keeps
  // what the fd belongs to alive until the entry is removed. 0, or the errno of what failed.
  int add(std::uintptr_t key, int fd, Callback callback, std::shared_ptr<void> owner);

  // Returns once the subscription's callback cannot run any more: the reader dispatches under
  // the same lock.
  void remove(std::uintptr_t key);

  // Whether a reader thread is running now (tests).
  bool running() const;

 private:
  struct Entry {
    int fd = -1;
    Callback callback;
    std::shared_ptr<void> owner;
  };

  int ensure_running_locked();
  void wake_locked();
  void run();

  static constexpr std::uint64_t kWakeKey = 0;

  mutable std::mutex mutex_;
  std::map<std::uintptr_t, Entry> entries_;
  int epoll_ = -1;
  int wake_ = -1;
  bool running_ = false;  // a thread is reading and will see every entry added
  bool shutting_down_ = false;
  std::thread thread_;  // the running thread, or one that has ended and awaits its join
};

}  // namespace varn::sensors
