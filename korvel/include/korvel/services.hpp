#pragma once
// Small services the program reaches through the application handle.
#include <korvel/result.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace korvel {

// A button of a notification: the arguments the desktop hands back for it, and its label.
struct NotificationAction {
  std::string arguments;
  std::string label;
};

struct Notification {
  std::string title;
  std::string body;
  // Stays up until the user dismisses it or it is taken back: critical urgency on a
  // freedesktop desktop, a reminder toast on Windows.
  bool persistent = false;
  std::vector<NotificationAction> actions = {};
};

// The desktop's answer to a notification call; called once.
using NotificationDone = std::function<void(Result<Unit>)>;

// The notifications of one sender, held apart from an application's event loop: for a notice
// that must neither wait for the loop nor hold it (the backends' own code, on a thread of its own
// where the desktop needs one).
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Starts showing at once; `done` gets the desktop's answer, before show returns or later on
  // the notifier's own thread. Notifications keep the order of the calls.
  virtual void show(const Notification& notification, NotificationDone done) = 0;
  // Takes back what show() put up that the desktop still shows (on Windows: every toast of the
  // application id) and waits for the desktop's answer, bounded by the call timeout.
  virtual Result<Unit> close_all() = 0;
};

// Who the desktop shows notifications as: the application id, its name and its icon (PNG).
struct NotificationSender {
  std::string app_id;
  std::string display_name;
  std::span<const std::uint8_t> icon_png;
};

// Application folders derived from the identifier (the platform's known folders). When the
// known folder is unavailable the error is "unknown path".
struct AppPaths {
  std::string identifier;
  // Local application data, then the identifier, then "logs".
  Result<std::string> app_log_dir() const;
  // Roaming application data, then the identifier.
  Result<std::string> app_data_dir() const;
};

inline constexpr const char* kUnknownPath = "unknown path";

}  // namespace korvel
