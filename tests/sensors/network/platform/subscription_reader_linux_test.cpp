// The one reader of the netlink sockets, over datagram socket pairs: registrations coming and
// going from several threads at once, the last one racing the next.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sensors/network/platform/subscription_reader_linux.hpp"

namespace varn::sensors {
namespace {

using namespace std::chrono_literals;

struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  bool send() const { return ::send(fd[1], "x", 1, MSG_DONTWAIT) == 1; }
  int fd[2] = {-1, -1};
};

struct Flag {
  void set() {
    std::lock_guard lock(m);
    up = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return up; });
  }
  std::mutex m;
  std::condition_variable cv;
  bool up = false;
};

// Every registration is read, however its add() falls against another thread's last remove():
// the reader's start and end are decided with the registry, under its lock.
TEST(SubscriptionReader, RegistrationsComingAndGoingFromManyThreadsAreAllRead) {
  SubscriptionReader reader;
  // Two threads: nearly every remove() is the last one, with the other's add() right beside it.
  constexpr int kThreads = 2;
  constexpr int kRounds = 3000;
  std::atomic<std::uintptr_t> next_key{1};
  std::atomic<int> unread{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds && unread == 0; ++round) {
        auto pair = std::make_shared<Pair>();
        Flag called;
        const std::uintptr_t key = next_key++;
        ASSERT_EQ(reader.add(
                      key, pair->fd[0], [&] { called.set(); }, pair),
                  0);
        ASSERT_TRUE(pair->send());
        if (!called.wait(3s)) ++unread;
        reader.remove(key);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(unread.load(), 0) << "a registration was left without a reader";

  // With the registry empty the thread ends by itself; a new registration starts it again.
  for (int i = 0; i < 300 && reader.running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(reader.running());
  auto pair = std::make_shared<Pair>();
  Flag called;
  ASSERT_EQ(reader.add(
                1, pair->fd[0], [&] { called.set(); }, pair),
            0);
  ASSERT_TRUE(pair->send());
  EXPECT_TRUE(called.wait(3s));
  reader.remove(1);
}

// After remove() returns the callback never runs again, also while datagrams keep arriving.
TEST(SubscriptionReader, NoCallbackAfterRemoveReturns) {
  SubscriptionReader reader;
  for (int round = 0; round < 200; ++round) {
    auto pair = std::make_shared<Pair>();
    std::atomic<bool> removed{false};
    std::atomic<int> late{0};
    ASSERT_EQ(reader.add(
                  7, pair->fd[0],
                  [&] {
                    if (removed) ++late;
                  },
                  pair),
              0);
    std::thread sender([&] {
      for (int i = 0; i < 50; ++i) pair->send();
    });
    std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
    reader.remove(7);
    removed = true;
    sender.join();
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(late.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace varn::sensors
