#pragma once
// Concurrent callers of one operation share one execution of it.
//
//   SingleFlight<T> flight;                  outcome: Result<T, std::string>
//   flight.run(work)                         the first caller (leader) runs work(); callers
//                                            arriving meanwhile (followers) block and get a
//                                            copy of the leader's outcome
//   flight.run(work, before_release)         before_release(outcome) runs in the leader after
//                                            the work and before the call is closed
//   release_single_flight(flight, call_id)   empties the slot only if it still holds that call
// The leader empties the slot before it publishes, so a caller that arrives after the work
// ended starts a new execution. If the work (or before_release) throws, a scope guard
// empties the slot and the followers get kFlightAbortedText; the exception goes on to the
// leader's caller.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/runtime/result.hpp"
#include "base/runtime/waker.hpp"
#include "base/runtime/watch.hpp"

namespace base {

namespace testing {
struct SingleFlightProbe;
}

inline constexpr const char* kFlightAbortedText = "Concurrent recovery aborted before completing";

template <typename T = Unit>
class SingleFlight {
 public:
  using Outcome = Result<T, std::string>;

  SingleFlight() = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  template <typename Work>
  Outcome run(Work&& work) {
    return run(std::forward<Work>(work), [](const Outcome&) {});
  }

  template <typename Work, typename BeforeRelease>
  Outcome run(Work&& work, BeforeRelease&& before_release) {
    std::optional<WatchSender<std::optional<Outcome>>> sender;
    std::uint64_t call_id = 0;
    {
      std::unique_lock lock(mutex_);
      if (slot_) {
        WatchReceiver<std::optional<Outcome>> outcome = slot_->outcome;
        ++followers_;
        lock.unlock();
        followers_changed_.notify_all();
        FollowerCount count{this};
        return follow(outcome);
      }
      call_id = next_call_id_.fetch_add(1);
      sender.emplace(std::nullopt);
      slot_.emplace(Call{call_id, sender->subscribe()});
    }
    // Declared after the sender, so on unwinding the slot is emptied before the sender is
    // dropped without a value.
    ReleaseGuard guard{this, call_id};
    Outcome outcome = work();
    before_release(static_cast<const Outcome&>(outcome));
    guard.release_now();
    sender->send(outcome);
    sender.reset();
    return outcome;
  }

  void release(std::uint64_t call_id) {
    std::optional<Call> dropped;
    std::lock_guard lock(mutex_);
    if (slot_ && slot_->id == call_id) {
      dropped = std::move(slot_);
      slot_.reset();
    }
  }

 private:
  // Tests look at the slot and the followers through it.
  friend struct testing::SingleFlightProbe;

  struct Call {
    std::uint64_t id;
    WatchReceiver<std::optional<Outcome>> outcome;
  };

  struct ReleaseGuard {
    SingleFlight* flight;
    std::uint64_t call_id;
    bool armed = true;
    void release_now() {
      if (std::exchange(armed, false)) flight->release(call_id);
    }
    ~ReleaseGuard() { release_now(); }
  };

  struct FollowerCount {
    SingleFlight* flight;
    ~FollowerCount() {
      std::lock_guard lock(flight->mutex_);
      --flight->followers_;
    }
  };

  static Outcome follow(WatchReceiver<std::optional<Outcome>>& outcome) {
    Waker waker;
    outcome.set_waker(waker);
    while (true) {
      if (auto value = outcome.peek()) return std::move(*value);
      if (outcome.closed()) {
        // The leader may have published just before it went.
        if (auto value = outcome.peek()) return std::move(*value);
        return err(kFlightAbortedText);
      }
      waker.wait();
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable followers_changed_;
  std::size_t followers_ = 0;
  std::optional<Call> slot_;
  std::atomic<std::uint64_t> next_call_id_{0};
};

template <typename T>
void release_single_flight(SingleFlight<T>& flight, std::uint64_t call_id) {
  flight.release(call_id);
}

}  // namespace base
