// Many threads against one channel and one watch: nothing lost, nothing reordered per
// sender, and no consumer left asleep (a lost wake-up would hang here until ctest's limit).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/runtime/channel.hpp"
#include "base/runtime/watch.hpp"

namespace base {
namespace {

// Each sender thread holds its own copy of `tx`, and the original is dropped right away, so the
// channel closes only after all four threads finish.
TEST(RuntimeStress, ChannelFromManySendersLosesAndReordersNothing) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 20000;
  struct Msg {
    int sender;
    int seq;
  };
  auto [tx, rx] = Channel<Msg>::create();
  Waker waker;
  rx.set_waker(waker);

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([s, tx = tx] {
      for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(tx.send(Msg{s, i}));
    });
  { auto drop = std::move(tx); }

  // `next[s]` is the sequence number expected next from sender s; any loss or reorder within a
  // sender fails the assert.
  std::vector<int> next(kSenders, 0);
  int total = 0;
  // `closed` is checked only after an empty `try_recv`, and the loop sleeps only when both checks
  // fail; a missed wake-up would hang here.
  while (true) {
    if (auto m = rx.try_recv()) {
      ASSERT_EQ(m->seq, next[m->sender]) << "sender " << m->sender;
      ++next[m->sender];
      ++total;
    } else if (rx.closed()) {
      break;
    } else {
      waker.wait();
    }
  }
  for (auto& t : senders) t.join();
  // 4 senders times 20000 messages must give 80000 messages received.
  EXPECT_EQ(total, kSenders * kPerSender);
}

// Each receiver's subscription is made on the main thread before any publish, so none misses the
// close. A watch keeps only the latest value, so receivers may skip values but must never see one
// go backwards.
TEST(RuntimeStress, WatchReceiversAllSeeTheLastValueAndTheClose) {
  constexpr int kReceivers = 4;
  constexpr int kPublishes = 20000;
  std::optional<WatchSender<int>> tx(std::in_place, 0);

  std::vector<std::thread> receivers;
  std::vector<int> last(kReceivers, -1);
  for (int r = 0; r < kReceivers; ++r)
    receivers.emplace_back([&, r, rx = tx->subscribe()]() mutable {
      Waker waker;
      rx.set_waker(waker);
      int previous = 0;
      while (true) {
        if (rx.changed()) {
          const int v = rx.borrow_and_mark_seen();
          ASSERT_GE(v, previous);
          previous = v;
        } else if (rx.closed()) {
          last[r] = rx.borrow_and_mark_seen();
          return;
        } else {
          waker.wait();
        }
      }
    });
  // Publishing ends with 20000, and `tx.reset()` closes the watch, so every receiver's value at
  // close must be 20000.
  for (int i = 1; i <= kPublishes; ++i) tx->send(i);
  tx.reset();
  for (auto& t : receivers) t.join();
  for (int r = 0; r < kReceivers; ++r) EXPECT_EQ(last[r], kPublishes) << "receiver " << r;
}

}  // namespace
}  // namespace base
