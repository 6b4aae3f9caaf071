#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/runtime/watch.hpp"

namespace base {
namespace {

struct Auth {
  unsigned generation = 0;
  bool signed_in = false;
  friend bool operator==(const Auth&, const Auth&) = default;
};

TEST(Watch, SubscribingMarksTheCurrentValueSeen) {
  WatchSender<Auth> tx(Auth{1, true});
  auto rx = tx.subscribe();
  EXPECT_FALSE(rx.changed());
  EXPECT_EQ(rx.peek(), (Auth{1, true}));

  tx.send(Auth{2, true});
  auto late = tx.subscribe();
  EXPECT_TRUE(rx.changed());
  EXPECT_FALSE(late.changed());
}

TEST(Watch, EveryPublishCountsAsAChangeEvenWithAnEqualValue) {
  auto [tx, rx] = Watch<Auth>::create(Auth{});
  tx.send(Auth{});
  EXPECT_TRUE(rx.changed());
  EXPECT_EQ(rx.peek(), Auth{});
  EXPECT_TRUE(rx.changed()) << "peek must not mark the value seen";
  EXPECT_EQ(rx.borrow_and_mark_seen(), Auth{});
  EXPECT_FALSE(rx.changed());

  tx.modify([](Auth& a) { a.signed_in = true; });
  tx.modify([](Auth&) {});
  EXPECT_TRUE(rx.changed());
  EXPECT_EQ(tx.get(), (Auth{0, true}));
  rx.mark_seen();
  EXPECT_FALSE(rx.changed());

  // A declined edit publishes nothing and wakes nobody; an accepted one is a publish.
  Waker waker;
  rx.set_waker(waker);
  (void)waker.take();
  EXPECT_FALSE(tx.modify_if([](Auth& a) { return a.generation > 5; }));
  EXPECT_FALSE(rx.changed());
  EXPECT_FALSE(waker.take());
  EXPECT_TRUE(tx.modify_if([](Auth& a) {
    a.generation = 6;
    return true;
  }));
  EXPECT_TRUE(rx.changed());
  EXPECT_TRUE(waker.take());
  EXPECT_EQ(tx.get(), (Auth{6, true}));
}

TEST(Watch, PublishWakesEveryReceiverAndACopyKeepsItsSeenMark) {
  auto [tx, rx] = Watch<int>::create(0);
  auto other = tx.subscribe();
  Waker a, b;
  rx.set_waker(a);
  other.set_waker(b);
  EXPECT_FALSE(a.take());
  EXPECT_FALSE(b.take());

  tx.send(1);
  EXPECT_TRUE(a.take());
  EXPECT_TRUE(b.take());

  auto copy = rx;  // unseen value stays unseen in the copy
  EXPECT_TRUE(copy.changed());
  rx.mark_seen();
  EXPECT_TRUE(copy.changed());

  // A waker set while a change is unseen is woken at once.
  Waker c;
  copy.set_waker(c);
  EXPECT_TRUE(c.take());

  // A dropped receiver is no longer woken; the others still are.
  { auto gone = std::move(other); }
  tx.send(2);
  EXPECT_TRUE(a.take());
  EXPECT_FALSE(b.take());
  EXPECT_TRUE(c.take());
}

TEST(Watch, ReceiversLearnWhenTheSenderIsGone) {
  std::optional<WatchSender<std::string>> tx(std::in_place, "first");
  auto rx = tx->subscribe();
  Waker waker;
  rx.set_waker(waker);
  tx->send("last");
  (void)waker.take();
  EXPECT_FALSE(rx.closed());

  tx.reset();
  EXPECT_TRUE(waker.take());
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.borrow_and_mark_seen(), "last");
}

}  // namespace
}  // namespace base
