#pragma once
// The GTK backend's notifications through libnotify: each one kept while the server shows it,
// since the server knows it only by the id the object holds. Every call on the event-loop thread.
#include <korvel/backend.hpp>

#include <string>
#include <vector>

typedef struct _NotifyNotification NotifyNotification;

namespace korvel::gtk {

class Notifications {
 public:
  // `app_name` is the notifications' sender.
  explicit Notifications(std::string app_name);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  Result<Unit> show(const Notification& n);
  // Closes every notification still shown; the first failure is the answer.
  Result<Unit> close_all();

 private:
  static void on_closed(NotifyNotification* note, void* self);

  std::string app_name_;
  std::vector<NotifyNotification*> shown_;  // shown and not closed by the server yet
};

}  // namespace korvel::gtk
