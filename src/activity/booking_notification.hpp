#pragma once
// Booking notifications: at most one per booking (by id) and per occupied office (by uuid)
// between two changes of the signed-in state.
#include "activity/formats.hpp"
#include "activity/ports.hpp"
#include "base/runtime/task.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace varn::activity {

struct NoNotice {
  friend bool operator==(const NoNotice&, const NoNotice&) = default;
};
struct BookingNoticeBooking {
  BookingDetails booking;
  friend bool operator==(const BookingNoticeBooking&, const BookingNoticeBooking&) = default;
};
// The uuid of the answer's office, or "" when it named none.
struct Occupied {
  std::string office_uuid;
  friend bool operator==(const Occupied&, const Occupied&) = default;
};
using BookingNotice = std::variant<NoNotice, BookingNoticeBooking, Occupied>;

BookingNotice booking_notice_from_status(const std::optional<BookingStatus>& status,
                                         const std::optional<DetectedOffice>& office);

struct NotificationTexts {
  std::string title;
  std::string body;
  friend bool operator==(const NotificationTexts&, const NotificationTexts&) = default;
};
// The texts as the service sent them; encoding them for a notification format is the desktop notifier's job.
std::optional<NotificationTexts> booking_notification_texts(const BookingNotice& notice);

struct NotifiedBookings {
  std::mutex mutex;
  std::set<std::pair<bool, std::string>> keys;  // (occupied, booking id or office uuid)
};

class BookingNotifier {
 public:
  using ErrorLine = std::function<void(const std::string&)>;
  // `error_line` defaults to the standard error stream.
  BookingNotifier(std::shared_ptr<DesktopNotifier> desktop, std::shared_ptr<NotifiedBookings> notified,
                  ErrorLine error_line = {});
  virtual ~BookingNotifier() = default;
  virtual void notify(const BookingNotice& notice);

 private:
  std::shared_ptr<DesktopNotifier> desktop_;
  std::shared_ptr<NotifiedBookings> notified_;
  ErrorLine error_line_;
};

// The reset task, as the runtime names it.
inline constexpr const char* kBookingResetTask = "booking_reset_task";

// Empties the set at every change of the signed-in state; ends when its owner is gone.
class BookingResetTask final : public base::StepTask {
 public:
  BookingResetTask(std::unique_ptr<SessionSource> session, std::shared_ptr<NotifiedBookings> notified,
                   base::Waker waker);
  base::Step step() override;

 private:
  std::unique_ptr<SessionSource> session_;
  std::shared_ptr<NotifiedBookings> notified_;
};

}  // namespace varn::activity
