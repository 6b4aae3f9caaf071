#pragma once
// The Windows side of the notification sender: the application id registered for the current
// user, with the icon written into the id's folder of the local application data.
#include <korvel/result.hpp>
#include <korvel/services.hpp>

namespace korvel::win32 {

Result<Unit> register_app_user_model(const NotificationSender& sender);

}  // namespace korvel::win32
