/*
 * Keeps the shared DetectedOfficeState and the page's view of it in step. Setting and clearing
 * both store through replace and emit kDetectedOfficeChanged only when the stored office really
 * changed. Both hold the state's announce mutex over the store and the emit.
 * DetectedOfficeResetTask clears the office each time its session source reports a change.
 */
#include "activity/detected_office.hpp"

namespace varn::activity {

namespace {
void announce(EventPort& events, const std::optional<DetectedOffice>& office) {
  // The payload is the {"uuid","name"} object, or JSON null once the office is cleared.
  events.emit(kDetectedOfficeChanged, office ? write_detected_office(*office) : base::json::Json(nullptr));
}
}  // namespace

void DetectedOfficeEmitter::set_detected_office(std::optional<DetectedOffice> office) {
  std::lock_guard order(state_->announce_mutex());
  // Setting the office already stored emits nothing.
  if (state_->replace(office)) announce(*events_, office);
}

void clear_detected_office(DetectedOfficeState& state, EventPort& events) {
  std::lock_guard order(state.announce_mutex());
  if (state.replace(std::nullopt)) announce(events, std::nullopt);
}

DetectedOfficeResetTask::DetectedOfficeResetTask(std::unique_ptr<SessionSource> session,
                                                 std::shared_ptr<DetectedOfficeState> state,
                                                 std::shared_ptr<EventPort> events, base::Waker waker)
    : session_(std::move(session)), state_(std::move(state)), events_(std::move(events)) {
  session_->set_waker(std::move(waker));
}

base::Step DetectedOfficeResetTask::step() {
  // A change is handled even when it came with the owner's end; then the task ends.
  if (session_->changed()) {
    session_->mark_seen();
    // Clearing when no office is stored emits nothing.
    clear_detected_office(*state_, *events_);
    return base::Step::progress();
  }
  if (session_->closed()) return base::Step::finished();
  return base::Step::idle();
}

}  // namespace varn::activity
