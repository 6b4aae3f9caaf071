#pragma once
// The sensor caches: each sensor's latest reading (a value or an error text) behind its own
// mutex.
#include "base/runtime/result.hpp"
#include "sensors/monitor/monitor_info.hpp"
#include "sensors/network/network_info.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace varn::sensors {

// What a cache holds until its sensor's first refresh.
inline constexpr std::string_view kNotInitialized = "Not initialized";

template <typename T>
bool readings_equal(const T& a, const T& b) {
  return a == b;
}

// `Equal` decides whether two readings of the sensor are the same.
template <typename T, bool (*Equal)(const T&, const T&) = readings_equal<T>>
class SensorCache {
 public:
  using Reading = base::Result<T, std::string>;

  // Copies the whole reading under the lock.
  Reading read() const {
    std::lock_guard lock(mutex_);
    if (value_.index() == 0) return std::get<0>(value_);
    return base::err(std::get<1>(value_));
  }

  // Stores `reading` (also when equal to the stored one) and reports whether it changed.
  // The caller emits and sends only after this returns, so nothing runs under the lock.
  bool store(Reading reading) {
    std::variant<T, std::string> next = reading.ok() ? std::variant<T, std::string>(std::in_place_index<0>,
                                                                                    std::move(reading).value())
                                                     : std::variant<T, std::string>(std::in_place_index<1>,
                                                                                    std::move(reading).error());
    std::lock_guard lock(mutex_);
    const bool same = next.index() == value_.index() &&
                      (next.index() == 0 ? Equal(std::get<0>(next), std::get<0>(value_))
                                         : std::get<1>(next) == std::get<1>(value_));
    const bool changed = !same;
    value_ = std::move(next);
    return changed;
  }

 private:
  mutable std::mutex mutex_;
  std::variant<T, std::string> value_{std::in_place_index<1>, std::string(kNotInitialized)};
};

// The monitor sensor's latest list, or its error text.
class MonitorCache : public SensorCache<std::vector<MonitorInfo>, monitor_lists_equal> {};

// The network sensor's latest picture, or its error text.
class NetworkCache : public SensorCache<NetworkInfo> {};

}  // namespace varn::sensors
