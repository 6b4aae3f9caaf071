#pragma once
// The GTK backend's notifications, straight on the session bus (org.freedesktop.Notifications)
// with asynchronous calls: a notification server that is slow or never answers holds up
// neither the event loop nor anything queued behind it. Each notification is kept until the
// server says it closed it, since the server knows it only by the id it gave. Every call on one
// thread, whose thread-default main context is turned (the event loop, or a notifier's own
// thread); answers come back there.
#include <korvel/backend.hpp>
#include <korvel/services.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace korvel::gtk {

// Far above a healthy server's answer, which includes starting it on demand.
inline constexpr std::chrono::milliseconds kNotificationCallTimeout{5000};

class Notifications {
 public:
  // `app_name` is the notifications' sender.
  explicit Notifications(std::string app_name, std::chrono::milliseconds timeout = kNotificationCallTimeout);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Who sends them: the desktop entry of `sender.app_id`, and its icon by that name when the
  // icon theme holds it (an installed program), else the sender's PNG from a private folder of
  // the runtime folder (a program run where it was built).
  Result<Unit> set_sender(const NotificationSender& sender);
  // The calls reach the server in the order made; `done` gets its answer, or the timeout.
  void show(const Notification& n, NotificationDone done);
  // Closes every notification still shown, and each one still waiting for its id as soon as
  // the id comes; `done` gets the first failure of the closes sent now.
  void close_all(NotificationDone done);
  // Calls sent and not answered yet (each ends at the timeout at the latest).
  std::size_t calls_in_flight() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvel::gtk
