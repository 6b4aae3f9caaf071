#pragma once
// A single value that one owner publishes and many receivers follow.
//
//   WatchSender<T> tx(initial);  or  auto [tx, rx] = Watch<T>::create(initial);
//   tx.send(v)            publishes v (an equal value too) and wakes every receiver
//   tx.modify(fn)         publishes after fn(T&) edited the value in place
//   tx.modify_if(fn)      the same when fn(T&) returns true; false publishes nothing
//   tx.get()              the current value
//   tx.subscribe()        a receiver that has already seen the current value
//   WatchReceiver<T>:
//     changed()           a value was published that this receiver has not marked seen
//     borrow_and_mark_seen()   copy of the current value; marks it seen
//     peek()              copy of the current value; the seen mark is untouched
//     mark_seen()         marks the current value seen
//     closed()            the sender is gone (its last value stays readable)
//     set_waker(w)        w is woken by every publish and when the sender goes
//   Copying a receiver keeps its seen mark; the copy sets its own waker.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "base/runtime/waker.hpp"

namespace base {

template <typename T>
class WatchReceiver;

namespace detail {
template <typename T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  mutable std::shared_mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::uint64_t next_waker_id = 0;
  std::vector<std::pair<std::uint64_t, Waker>> wakers;

  std::vector<Waker> wakers_copy() const {
    std::vector<Waker> out;
    out.reserve(wakers.size());
    for (const auto& [id, w] : wakers) out.push_back(w);
    return out;
  }
};
}  // namespace detail

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  void send(T value) {
    modify([&](T& current) { current = std::move(value); });
  }

  template <typename F>
  void modify(F&& edit) {
    modify_if([&](T& value) {
      std::invoke(std::forward<F>(edit), value);
      return true;
    });
  }

  // The decision and the edit happen under the watch's lock, so publishers racing each other
  // can keep the value in their own order; receivers are woken after the lock is released.
  template <typename F>
  bool modify_if(F&& edit) {
    std::vector<Waker> woken;
    {
      std::unique_lock lock(state_->mutex);
      if (!std::invoke(std::forward<F>(edit), state_->value)) return false;
      ++state_->version;
      woken = state_->wakers_copy();
    }
    for (auto& w : woken) w.wake();
    return true;
  }

  T get() const {
    std::shared_lock lock(state_->mutex);
    return state_->value;
  }

  WatchReceiver<T> subscribe() const {
    std::shared_lock lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  void close() noexcept {
    if (!state_) return;
    std::vector<Waker> woken;
    {
      std::unique_lock lock(state_->mutex);
      state_->sender_alive = false;
      woken = state_->wakers_copy();
    }
    for (auto& w : woken) w.wake();
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {}
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) {
      unregister();
      state_ = other.state_;
      seen_ = other.seen_;
    }
    return *this;
  }
  WatchReceiver(WatchReceiver&& other) noexcept
      : state_(std::move(other.state_)), seen_(other.seen_), waker_id_(std::exchange(other.waker_id_, kNoWaker)) {}
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      unregister();
      state_ = std::move(other.state_);
      seen_ = other.seen_;
      waker_id_ = std::exchange(other.waker_id_, kNoWaker);
    }
    return *this;
  }
  ~WatchReceiver() { unregister(); }

  bool changed() const {
    std::shared_lock lock(state_->mutex);
    return state_->version != seen_;
  }

  T borrow_and_mark_seen() {
    std::shared_lock lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  T peek() const {
    std::shared_lock lock(state_->mutex);
    return state_->value;
  }

  void mark_seen() {
    std::shared_lock lock(state_->mutex);
    seen_ = state_->version;
  }

  bool closed() const {
    std::shared_lock lock(state_->mutex);
    return !state_->sender_alive;
  }

  void set_waker(Waker waker) {
    bool pending;
    {
      std::unique_lock lock(state_->mutex);
      if (waker_id_ == kNoWaker) {
        waker_id_ = state_->next_waker_id++;
        state_->wakers.emplace_back(waker_id_, waker);
      } else {
        for (auto& [id, w] : state_->wakers)
          if (id == waker_id_) w = waker;
      }
      pending = state_->version != seen_ || !state_->sender_alive;
    }
    if (pending) waker.wake();
  }

 private:
  friend class WatchSender<T>;
  static constexpr std::uint64_t kNoWaker = ~std::uint64_t{0};

  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  void unregister() noexcept {
    if (!state_ || waker_id_ == kNoWaker) return;
    std::unique_lock lock(state_->mutex);
    std::erase_if(state_->wakers, [&](const auto& entry) { return entry.first == waker_id_; });
    waker_id_ = kNoWaker;
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
  std::uint64_t waker_id_ = kNoWaker;
};

template <typename T>
struct Watch {
  using Sender = WatchSender<T>;
  using Receiver = WatchReceiver<T>;

  static std::pair<Sender, Receiver> create(T initial) {
    Sender tx(std::move(initial));
    Receiver rx = tx.subscribe();
    return {std::move(tx), std::move(rx)};
  }
};

}  // namespace base
