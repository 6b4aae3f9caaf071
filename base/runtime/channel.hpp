#pragma once
// Unbounded multi-producer, single-consumer channel.
//
//   auto [tx, rx] = Channel<T>::create();
//   ChannelSender<T>: copy to get another sender; send(v) never blocks, from any thread,
//                     returns false (and drops v) when the receiver is gone
//   ChannelReceiver<T>: try_recv() -> optional<T> (FIFO); closed() = every sender gone and
//                     nothing queued; set_waker(w): w is woken by each send and when the
//                     last sender goes (a waker set while values are queued is woken at once)
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/runtime/waker.hpp"

namespace base {

template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::optional<Waker> waker;
};
}  // namespace detail

template <typename T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { detach(); }

  bool send(T value) const {
    if (!state_) return false;
    std::optional<Waker> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      waker = state_->waker;
    }
    if (waker) waker->wake();
    return true;
  }

  // True while the receiver exists.
  bool is_open() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  template <typename U>
  friend struct Channel;
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }

  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() noexcept {
    if (!state_) return;
    std::optional<Waker> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) waker = state_->waker;
    }
    if (waker) waker->wake();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  void set_waker(Waker waker) {
    bool pending;
    {
      std::lock_guard lock(state_->mutex);
      state_->waker = waker;
      pending = !state_->queue.empty() || state_->senders == 0;
    }
    if (pending) waker.wake();
  }

 private:
  template <typename U>
  friend struct Channel;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void close() noexcept {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->waker.reset();
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
struct Channel {
  using Sender = ChannelSender<T>;
  using Receiver = ChannelReceiver<T>;

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace base
