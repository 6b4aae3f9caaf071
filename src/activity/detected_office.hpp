#pragma once
// The office the service recognised last, if any. Kept minimal here; the activity module
// sets, clears and announces it.
#include "json/write.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace varn::activity {

struct DetectedOffice {
  std::string uuid;
  std::string name;
  friend bool operator==(const DetectedOffice&, const DetectedOffice&) = default;
};

class DetectedOfficeState {
 public:
  std::optional<DetectedOffice> get() const {
    std::lock_guard lock(mutex_);
    return office_;
  }
  void set(std::optional<DetectedOffice> office) {
    std::lock_guard lock(mutex_);
    office_ = std::move(office);
  }
  // {"uuid","name"}, or null when none is stored.
  json::Json to_json() const {
    auto office = get();
    if (!office) return nullptr;
    return json::Json{{"uuid", office->uuid}, {"name", office->name}};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<DetectedOffice> office_;
};

}  // namespace varn::activity
