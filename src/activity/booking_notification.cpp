/*
 * Turns the service's booking status into a notice and the notice into title and body texts, then
 * shows each notice on the desktop at most once. booking_notice_from_status picks the notice.
 * BookingNotifier::notify keys it by booking id or office uuid in the shared NotifiedBookings set
 * and shows it only when the key is new. BookingResetTask empties that same set whenever its
 * session source reports a change, so the same booking can be shown again after the signed-in
 * state changes. Both take the set's mutex before touching its keys.
 */
#include "activity/booking_notification.hpp"

#include <iostream>

namespace varn::activity {

BookingNotice booking_notice_from_status(const std::optional<BookingStatus>& status,
                                         const std::optional<DetectedOffice>& office) {
  // An answer without a booking status shows nothing.
  if (!status) return NoNotice{};
  // DeskOccupied carries no booking, so the notice holds the detected office's uuid instead, or an
  // empty string when no office came with the answer.
  if (std::holds_alternative<DeskOccupied>(*status)) return Occupied{office ? office->uuid : std::string()};
  if (const auto* created = std::get_if<NewBookingCreated>(&*status)) return BookingNoticeBooking{created->booking};
  // Only Booked is left here; it and NewBookingCreated give the same notice, so both read the same
  // to the user.
  return BookingNoticeBooking{std::get<Booked>(*status).booking};
}

std::optional<NotificationTexts> booking_notification_texts(const BookingNotice& notice) {
  // Example: desk "A12", floor "3", office "HQ" give the title "A12 - 3" and the body "Desk booked
  // and checked in at HQ.".
  if (const auto* b = std::get_if<BookingNoticeBooking>(&notice))
    return NotificationTexts{b->booking.desk_name + " - " + b->booking.floor_name,
                             "Desk booked and checked in at " + b->booking.office_name + "."};
  if (std::holds_alternative<Occupied>(notice))
    return NotificationTexts{"This desk is already booked", "Check the availability in the Web app"};
  return std::nullopt;
}

BookingNotifier::BookingNotifier(std::shared_ptr<DesktopNotifier> desktop, std::shared_ptr<NotifiedBookings> notified,
                                 ErrorLine error_line)
    : desktop_(std::move(desktop)), notified_(std::move(notified)), error_line_(std::move(error_line)) {
  // An empty function passed in is replaced, so error_line_ can always be called.
  if (!error_line_) error_line_ = [](const std::string& line) { std::cerr << line << std::endl; };
}

void BookingNotifier::notify(const BookingNotice& notice) {
  // The bool keeps booking keys apart from occupied keys, so a booking id equal to an office uuid
  // still counts as a different notice.
  std::pair<bool, std::string> key;
  if (const auto* b = std::get_if<BookingNoticeBooking>(&notice))
    key = {false, b->booking.id};
  else if (const auto* o = std::get_if<Occupied>(&notice))
    key = {true, o->office_uuid};
  else
    return;
  {
    // Recorded before showing, so a notification that fails is not tried again.
    std::lock_guard lock(notified_->mutex);
    // insert reports false for a key already present, and that duplicate notice is dropped.
    if (!notified_->keys.insert(std::move(key)).second) return;
  }
  auto texts = booking_notification_texts(notice);
  // texts always holds a value here, because only booking and occupied notices get past the key
  // step and both have texts.
  auto shown = desktop_->show(texts->title, texts->body);
  // A failed show is only reported; its key stays recorded.
  if (!shown) error_line_("Booking notification failed: " + shown.error());
}

BookingResetTask::BookingResetTask(std::unique_ptr<SessionSource> session, std::shared_ptr<NotifiedBookings> notified,
                                   base::Waker waker)
    : session_(std::move(session)), notified_(std::move(notified)) {
  session_->set_waker(std::move(waker));
}

base::Step BookingResetTask::step() {
  // Clearing under the mutex means a concurrent notify sees the set either before or after the
  // reset, never partly cleared.
  if (session_->changed()) {
    session_->mark_seen();
    std::lock_guard lock(notified_->mutex);
    notified_->keys.clear();
    return base::Step::progress();
  }
  // closed is checked after changed, so a last change still empties the set before the task ends.
  if (session_->closed()) return base::Step::finished();
  return base::Step::idle();
}

}  // namespace varn::activity
