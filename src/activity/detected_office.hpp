#pragma once
// The office the service recognised in its last applied answer, announced when it changes
// and forgotten at every change of the signed-in state.
#include "activity/formats.hpp"
#include "activity/ports.hpp"
#include "base/json/write.hpp"
#include "base/runtime/task.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varn::activity {

inline constexpr const char* kDetectedOfficeChanged = "detected-office-changed";

class DetectedOfficeState {
 public:
  std::optional<DetectedOffice> snapshot() const {
    std::lock_guard lock(mutex_);
    return office_;
  }
  std::optional<DetectedOffice> get() const { return snapshot(); }
  void set(std::optional<DetectedOffice> office) { (void)replace(office); }
  // Stores `office`; true when it differs from what was stored.
  bool replace(const std::optional<DetectedOffice>& office) {
    std::lock_guard lock(mutex_);
    if (office_ == office) return false;
    office_ = office;
    return true;
  }
  // {"uuid","name"}, or null when none is stored: the reply of "get_detected_office".
  base::json::Json to_json() const {
    auto office = snapshot();
    return office ? write_detected_office(*office) : base::json::Json(nullptr);
  }

  // Held across change and announcement so the page hears the changes in the order they were made.
  std::mutex& announce_mutex() const { return announce_mutex_; }

 private:
  mutable std::mutex mutex_;
  mutable std::mutex announce_mutex_;
  std::optional<DetectedOffice> office_;
};

class DetectedOfficeEmitter {
 public:
  DetectedOfficeEmitter(std::shared_ptr<DetectedOfficeState> state, std::shared_ptr<EventPort> events)
      : state_(std::move(state)), events_(std::move(events)) {}
  virtual ~DetectedOfficeEmitter() = default;
  virtual void set_detected_office(std::optional<DetectedOffice> office);

 private:
  std::shared_ptr<DetectedOfficeState> state_;
  std::shared_ptr<EventPort> events_;
};

void clear_detected_office(DetectedOfficeState& state, EventPort& events);

// The reset task, as the runtime names it.
inline constexpr const char* kDetectedOfficeResetTask = "detected_office_reset_task";

class DetectedOfficeResetTask final : public base::StepTask {
 public:
  DetectedOfficeResetTask(std::unique_ptr<SessionSource> session, std::shared_ptr<DetectedOfficeState> state,
                          std::shared_ptr<EventPort> events, base::Waker waker);
  base::Step step() override;

 private:
  std::unique_ptr<SessionSource> session_;
  std::shared_ptr<DetectedOfficeState> state_;
  std::shared_ptr<EventPort> events_;
};

}  // namespace varn::activity
