// Booking notices on Windows reach the toast through the framework's notification service on
// the Win32 backend. Wine has no toast platform: each new notice's failure goes to the error
// stream and the notifier carries on with the next booking.
#include "activity/app_ports.hpp"
#include "activity/booking_notification.hpp"

#include "test_support.hpp"

#include <korvel/win32.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace varn::activity {
namespace {

TEST(WindowsBookingNotice, AFailedToastIsReportedAndTheNextBookingStillTried) {
  korvel::Win32BackendOptions options;
  options.app_user_model_id = "com.plovanti.client";
  options.args = {"plovanti-varn.exe"};
  auto app = korvel::Builder{}.backend(korvel::make_win32_backend(options)).build(korvel::testing::test_context());
  ASSERT_TRUE(app);
  std::vector<std::string> errors;
  BookingNotifier notifier(make_desktop_notifier(app.value().handle()), std::make_shared<NotifiedBookings>(),
                           [&](const std::string& line) { errors.push_back(line); });

  BookingDetails desk{"b-1", "u-1", "s", "e", "R&D <North>", "Floor \"2\"", "z", "Desk <7>", true};
  notifier.notify(BookingNoticeBooking{desk});
  notifier.notify(BookingNoticeBooking{desk});  // notified once, even though it failed
  desk.id = "b-2";
  notifier.notify(BookingNoticeBooking{desk});
  notifier.notify(Occupied{"o-1"});

  ASSERT_EQ(errors.size(), 3u);
  static const std::regex line(
      R"(Booking notification failed: [A-Za-z]+(\([A-Za-z.]+\))? failed: HRESULT 0x[0-9A-F]{8})");
  for (const auto& e : errors) EXPECT_TRUE(std::regex_match(e, line)) << e;
}

// Taking the notices back goes to the toast history of the application id, the same one the
// sign-in reminder clears; without a toast platform it names the call that failed.
TEST(WindowsBookingNotice, ClosingTheNoticesClearsTheToastHistory) {
  korvel::Win32BackendOptions options;
  options.app_user_model_id = "com.plovanti.client";
  options.args = {"plovanti-varn.exe"};
  auto app = korvel::Builder{}.backend(korvel::make_win32_backend(options)).build(korvel::testing::test_context());
  ASSERT_TRUE(app);
  const auto closed = app.value().handle().close_notifications();
  ASSERT_FALSE(closed);
  static const std::regex form(R"([A-Za-z]+(\([A-Za-z.]+\))? failed: HRESULT 0x[0-9A-F]{8})");
  EXPECT_TRUE(std::regex_match(closed.error(), form)) << closed.error();
  EXPECT_THAT(closed.error(), ::testing::HasSubstr("Windows.UI.Notifications.ToastNotificationManager"));
}

}  // namespace
}  // namespace varn::activity
