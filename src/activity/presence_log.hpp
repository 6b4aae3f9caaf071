#pragma once
// The short list of presence detections the service reported. Kept minimal here (empty,
// identifier counter at 0); the activity module adds its entries and their JSON form.
#include "json/write.hpp"

#include <cstdint>
#include <mutex>

namespace varn::activity {

class PresenceDetectionLog {
 public:
  std::uint64_t next_id() const {
    std::lock_guard lock(mutex_);
    return next_id_;
  }
  // The entries, oldest first, as the page receives them.
  json::Json to_json() const {
    std::lock_guard lock(mutex_);
    return json::Json::array();
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
};

}  // namespace varn::activity
