#include "base/runtime/clock.hpp"

#include <algorithm>

#include "base/runtime/waker.hpp"

namespace base {

RealClock& RealClock::instance() {
  static RealClock clock;
  return clock;
}

void RealClock::sleep_until(const std::shared_ptr<detail::WakerState>& waker, std::unique_lock<std::mutex>& lock,
                            SteadyTime deadline) const {
  waker->cv.wait_until(lock, deadline);
}

ManualClock::ManualClock(UtcTime utc_start) : steady_(std::chrono::hours(24 * 365)), utc_(utc_start) {}

SteadyTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

UtcTime ManualClock::utc_now() const {
  std::lock_guard lock(mutex_);
  return utc_;
}

void ManualClock::advance(Duration by) {
  std::vector<std::shared_ptr<detail::WakerState>> woken;
  {
    std::lock_guard lock(mutex_);
    steady_ += by;
    utc_ += by;
    woken = sleepers_;
  }
  // The clock lock is released first: sleepers take it (through now()) while holding their own.
  for (auto& w : woken) {
    { std::lock_guard lock(w->mutex); }
    w->cv.notify_all();
  }
}

void ManualClock::set_utc(UtcTime utc) {
  std::lock_guard lock(mutex_);
  utc_ = utc;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return sleepers_changed_.wait_for(lock, limit, [&] { return sleepers_.size() >= count; });
}

std::size_t ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

bool ManualClock::wait_for_sleeps(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return sleepers_changed_.wait_for(lock, limit, [&] { return sleeps_ >= count; });
}

void ManualClock::sleep_until(const std::shared_ptr<detail::WakerState>& waker, std::unique_lock<std::mutex>& lock,
                              SteadyTime deadline) const {
  {
    std::lock_guard clock_lock(mutex_);
    if (steady_ >= deadline) return;
    sleepers_.push_back(waker);
    ++sleeps_;
  }
  sleepers_changed_.notify_all();
  waker->cv.wait(lock);
  {
    std::lock_guard clock_lock(mutex_);
    auto it = std::find(sleepers_.begin(), sleepers_.end(), waker);
    if (it != sleepers_.end()) sleepers_.erase(it);
  }
  sleepers_changed_.notify_all();
}

}  // namespace base
