// Booking notices on Windows reach the toast through the framework's notification service.
// Wine has no toast platform: the notice's failure goes to the error stream and the notifier
// carries on with the next booking.
#include "activity/app_ports.hpp"
#include "activity/booking_notification.hpp"

#include "test_support.hpp"
#include "win32/toast.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace varn::activity {
namespace {

// The desktop backend's notification service as the Windows one does it: a toast of the
// application id.
class ToastBackend : public korvel::HeadlessBackend {
 public:
  Result<Unit> show_notification(const korvel::Notification& n) override {
    ++shown;
    return korvel::win32::show_toast(n, "com.plovanti.client");
  }
  int shown = 0;
};

TEST(WindowsBookingNotice, AFailedToastIsReportedAndTheNextBookingStillTried) {
  auto backend = std::make_shared<ToastBackend>();
  auto app = korvel::Builder{}.backend(backend).build(korvel::testing::test_context());
  ASSERT_TRUE(app);
  std::vector<std::string> errors;
  BookingNotifier notifier(make_booking_notification_port(app.value().handle()), std::make_shared<NotifiedBookings>(),
                           [&](const std::string& line) { errors.push_back(line); });

  BookingDetails desk{"b-1", "u-1", "s", "e", "R&D <North>", "Floor \"2\"", "z", "Desk <7>", true};
  notifier.notify(BookingNoticeBooking{desk});
  notifier.notify(BookingNoticeBooking{desk});  // notified once, even though it failed
  desk.id = "b-2";
  notifier.notify(BookingNoticeBooking{desk});
  notifier.notify(Occupied{"o-1"});

  EXPECT_EQ(backend->shown, 3);
  ASSERT_EQ(errors.size(), 3u);
  static const std::regex line(R"(Booking notification failed: [A-Za-z]+(\([A-Za-z.]+\))? failed: HRESULT 0x[0-9A-F]{8})");
  for (const auto& e : errors) EXPECT_TRUE(std::regex_match(e, line)) << e;
}

}  // namespace
}  // namespace varn::activity
