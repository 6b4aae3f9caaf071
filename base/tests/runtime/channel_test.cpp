/*
 * Tests Channel<T>, a queue with copyable senders and one receiver. `create` returns a
 * sender/receiver pair, and values come out of `try_recv` in the order they were sent, across all
 * senders. The receiver reports `closed` only once every sender is gone and the queue is empty. A
 * send fails once the receiver is gone. A waker set on the receiver is signalled by a send, by the
 * last sender going away, or at once if values are already waiting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/runtime/channel.hpp"

namespace base {
namespace {

TEST(Channel, DeliversInOrderFromEverySender) {
  auto [tx, rx] = Channel<std::string>::create();
  auto tx2 = tx;
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx2.send("b"));
  EXPECT_TRUE(tx.send("c"));
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_EQ(rx.try_recv(), "b");
  EXPECT_EQ(rx.try_recv(), "c");
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.closed());
}

// The moved-from `tx` is still in scope after the block, yet the channel closes once `copy` and
// `moved` die there, so a moved-from sender does not count as a live sender.
TEST(Channel, ClosedOnlyWhenEverySenderIsGoneAndTheQueueIsDrained) {
  auto [tx, rx] = Channel<int>::create();
  {
    auto moved = std::move(tx);
    auto copy = moved;
    EXPECT_TRUE(copy.send(1));
  }
  // Closing needs both conditions: every sender is gone and the queue is empty.
  EXPECT_FALSE(rx.closed());  // a value is still queued
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

// The shared_ptr's use count shows who holds the value: 2 while it is queued, 1 once the queue is
// destroyed with the receiver, and still 1 after a failed send, so a refused value is not kept
// anywhere.
TEST(Channel, SendFailsAndDropsTheValueOnceTheReceiverIsGone) {
  auto value = std::make_shared<int>(7);
  std::optional<Channel<std::shared_ptr<int>>::Sender> tx;
  {
    auto [sender, rx] = Channel<std::shared_ptr<int>>::create();
    tx.emplace(std::move(sender));
    ASSERT_TRUE(tx->send(value));
    EXPECT_EQ(value.use_count(), 2);
    EXPECT_TRUE(tx->is_open());
  }
  // The receiver took its queued values with it.
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(tx->is_open());
  EXPECT_FALSE(tx->send(value));
  EXPECT_EQ(value.use_count(), 1);
}

// Dropping one of two senders leaves the channel open and must not wake the receiver. The other
// three actions each make `try_recv` or `closed` give a new answer.
TEST(Channel, WakesTheReceiverOnEverySourceOfReadiness) {
  enum class Action { Send, DropCopy, DropLast, SetWakerWithQueued };
  struct Case {
    const char* name;
    Action action;
    bool woken;
  };
  const Case cases[] = {
      {"a send", Action::Send, true},
      {"one of two senders dropped", Action::DropCopy, false},
      {"the last sender dropped", Action::DropLast, true},
      {"a waker set while values wait", Action::SetWakerWithQueued, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = Channel<int>::create();
    std::optional<Channel<int>::Sender> sender(std::move(tx));
    std::optional<Channel<int>::Sender> copy(*sender);
    Waker waker;
    if (c.action == Action::SetWakerWithQueued) {
      ASSERT_TRUE(sender->send(1));
    }
    rx.set_waker(waker);
    if (c.action != Action::SetWakerWithQueued) {
      // Setting a waker on an empty, open channel must not signal it, so the final `take` reflects
      // only the action under test.
      EXPECT_FALSE(waker.take());
    }
    switch (c.action) {
      case Action::Send: ASSERT_TRUE(sender->send(1)); break;
      case Action::DropCopy: copy.reset(); break;
      case Action::DropLast:
        copy.reset();
        sender.reset();
        break;
      case Action::SetWakerWithQueued: break;
    }
    EXPECT_EQ(waker.take(), c.woken);
  }
}

// Move-only values must pass through both `send` and `try_recv`.
TEST(Channel, CarriesMoveOnlyValues) {
  auto [tx, rx] = Channel<std::unique_ptr<int>>::create();
  ASSERT_TRUE(tx.send(std::make_unique<int>(3)));
  auto got = rx.try_recv();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 3);
}

}  // namespace
}  // namespace base
