#pragma once
// What tests of a single-flight guard need to see: whether a call is running and how many
// callers wait for it.
#include "base/runtime/single_flight.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>

namespace base::testing {

struct SingleFlightProbe {
  template <typename T>
  static bool busy(const SingleFlight<T>& flight) {
    std::lock_guard lock(flight.mutex_);
    return flight.slot_.has_value();
  }

  // Callers waiting for the running call's outcome; for tests that must know they joined.
  template <typename T>
  static bool wait_for_followers(const SingleFlight<T>& flight, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(flight.mutex_);
    return flight.followers_changed_.wait_for(lock, limit, [&] { return flight.followers_ >= count; });
  }
};

}  // namespace base::testing
