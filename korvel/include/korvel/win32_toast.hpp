#pragma once
// Windows toast notifications through the Windows runtime. Every call fails with a text that
// names the Windows call that failed and its HRESULT.
#include <korvel/result.hpp>
#include <korvel/services.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace korvel::win32 {

// Shows the notification's title and body (escaped, see toast_xml) as a generic toast of
// the application id.
Result<Unit> show_toast(const Notification& n, std::string_view app_user_model_id);

// Shows a toast whose content is the given XML document (UTF-8), taken as it is.
Result<Unit> show_toast_xml(std::string_view xml, std::string_view app_user_model_id);

// Removes every notification of the application id from the notification history.
Result<Unit> clear_toast_history(std::string_view app_user_model_id);

// The backend's toasts of the application id apart from an application: show answers before it
// returns, close_all clears the id's whole history.
std::unique_ptr<Notifier> make_toast_notifier(std::string app_user_model_id);

}  // namespace korvel::win32
