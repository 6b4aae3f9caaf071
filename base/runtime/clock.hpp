#pragma once
// Time, injected: every task reads a Clock, tests drive a ManualClock.
//
//   SteadyTime / UtcTime / Duration         monotonic instant, UTC wall instant (ns), span
//   Clock::now() / Clock::utc_now()         the two readings
//   RealClock::instance()                   the process clock (std steady_clock + system_clock)
//   ManualClock clock; clock.advance(d)     moves both readings and wakes every Waker sleeping on it
//   clock.set_utc(t)                        moves the wall reading only (no wake: deadlines are steady)
//   clock.sleepers() / wait_for_sleepers(n, limit)   for threaded tests: how many Wakers sleep on it
//   clock.sleeps() / wait_for_sleeps(n, limit)       how many sleeps ever began: a thread woken by
//                                                    advance() counts again once it sleeps again
//   earliest(a, b)                          the sooner of two optional deadlines
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace base {

using SteadyTime = std::chrono::steady_clock::time_point;
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using Duration = std::chrono::nanoseconds;

namespace detail {
struct WakerState;
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual UtcTime utc_now() const = 0;

 protected:
  friend class Waker;
  // Blocks on the waker's condition (its lock held) until it is signalled or `deadline` has
  // passed on this clock. Spurious returns are allowed; the caller re-checks.
  virtual void sleep_until(const std::shared_ptr<detail::WakerState>& waker, std::unique_lock<std::mutex>& lock,
                           SteadyTime deadline) const = 0;
};

class RealClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  UtcTime utc_now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  static RealClock& instance();

 protected:
  void sleep_until(const std::shared_ptr<detail::WakerState>& waker, std::unique_lock<std::mutex>& lock,
                   SteadyTime deadline) const override;
};

// Virtual time for tests: nothing moves until advance() is called.
class ManualClock final : public Clock {
 public:
  // 2026-01-01T00:00:00Z unless told otherwise.
  explicit ManualClock(UtcTime utc_start = UtcTime(std::chrono::seconds(1767225600)));

  SteadyTime now() const override;
  UtcTime utc_now() const override;

  void advance(Duration by);
  void set_utc(UtcTime utc);

  std::size_t sleepers() const;
  // Waits in real time, at most `limit`, until at least `count` Wakers sleep on this clock.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) const;
  std::size_t sleeps() const;
  // Waits in real time, at most `limit`, until at least `count` sleeps have begun in all.
  bool wait_for_sleeps(std::size_t count, std::chrono::milliseconds limit) const;

 protected:
  void sleep_until(const std::shared_ptr<detail::WakerState>& waker, std::unique_lock<std::mutex>& lock,
                   SteadyTime deadline) const override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable sleepers_changed_;
  SteadyTime steady_;
  UtcTime utc_;
  mutable std::vector<std::shared_ptr<detail::WakerState>> sleepers_;
  mutable std::size_t sleeps_ = 0;
};

inline std::optional<SteadyTime> earliest(std::optional<SteadyTime> a, std::optional<SteadyTime> b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? a : b;
}

}  // namespace base
