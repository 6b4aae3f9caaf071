#pragma once
// The in-memory log of activity uploads. Kept minimal here (empty, identifier counter at 0);
// the activity module adds its records, pruning and JSON form.
#include "json/write.hpp"

#include <cstdint>
#include <mutex>

namespace varn::activity {

class ActivityLog {
 public:
  std::uint64_t next_id() const {
    std::lock_guard lock(mutex_);
    return next_id_;
  }
  // The records, oldest first, as the page receives them.
  json::Json to_json() const {
    std::lock_guard lock(mutex_);
    return json::Json::array();
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
};

}  // namespace varn::activity
