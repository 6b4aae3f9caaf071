#pragma once
// The result of work running elsewhere (see TaskRuntime::spawn_blocking).
//
//   Pending<R> p;        ready(); set_waker(w) (woken on completion, at once if done)
//   p.try_take()         nullopt while running, else the value (rethrows the work's exception)
//   p.take()             blocks until done, then as try_take(); a value is taken once
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/runtime/waker.hpp"

namespace base {

template <typename R>
class Pending;

namespace detail {
template <typename R>
struct PendingState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool taken = false;
  std::optional<R> value;
  std::exception_ptr error;
  std::vector<Waker> wakers;

  template <typename Fill>
  void complete(Fill&& fill) {
    std::vector<Waker> woken;
    {
      std::lock_guard lock(mutex);
      fill(*this);
      done = true;
      woken.swap(wakers);
    }
    cv.notify_all();
    for (auto& w : woken) w.wake();
  }
};
}  // namespace detail

template <typename R>
class Pending {
 public:
  explicit Pending(std::shared_ptr<detail::PendingState<R>> state) : state_(std::move(state)) {}

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  void set_waker(Waker waker) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->done) {
        state_->wakers.push_back(std::move(waker));
        return;
      }
    }
    waker.wake();
  }

  std::optional<R> try_take() {
    std::unique_lock lock(state_->mutex);
    if (!state_->done) return std::nullopt;
    return take_locked();
  }

  R take() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->done; });
    return take_locked();
  }

 private:
  R take_locked() {
    if (state_->error) std::rethrow_exception(state_->error);
    if (state_->taken) throw std::logic_error("pending result already taken");
    state_->taken = true;
    return std::move(*state_->value);
  }

  std::shared_ptr<detail::PendingState<R>> state_;
};

}  // namespace base
