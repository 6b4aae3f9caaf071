#pragma once
// What a task sleeps on. Every source of the task (channel send, watch publish, a sender
// dropped, the stop request) signals the same Waker; the task then polls its sources in
// its own priority order. A signal that arrives before the sleep is kept, so a check-then-
// sleep sequence never loses a wake-up.
//
//   Waker w;                     a handle; copies share one signal
//   w.wake()                     from any thread; idempotent until consumed
//   w.take()                     consumes a pending signal without waiting
//   w.wait()                     until signalled (consumes the signal)
//   w.wait_until(clock, t)       until signalled (true) or t passed on `clock` (false); nullopt = no deadline
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/runtime/clock.hpp"

namespace base {

namespace detail {
struct WakerState {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
};
}  // namespace detail

class Waker {
 public:
  Waker() : state_(std::make_shared<detail::WakerState>()) {}

  void wake() const noexcept {
    {
      std::lock_guard lock(state_->mutex);
      state_->signalled = true;
    }
    state_->cv.notify_all();
  }

  bool take() const noexcept {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->signalled, false);
  }

  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->signalled; });
    state_->signalled = false;
  }

  bool wait_until(const Clock& clock, std::optional<SteadyTime> deadline) const {
    if (!deadline) {
      wait();
      return true;
    }
    std::unique_lock lock(state_->mutex);
    while (!state_->signalled) {
      if (clock.now() >= *deadline) return false;
      clock.sleep_until(state_, lock, *deadline);
    }
    state_->signalled = false;
    return true;
  }

  friend bool operator==(const Waker& a, const Waker& b) { return a.state_ == b.state_; }

 private:
  std::shared_ptr<detail::WakerState> state_;
};

}  // namespace base
