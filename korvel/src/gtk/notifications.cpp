#include "gtk/notifications.hpp"

#include "gtk/gtk_util.hpp"
#include "gtk/linux_desktop.hpp"

#include <libnotify/notify.h>

#include <algorithm>
#include <utility>

namespace korvel::gtk {

Notifications::Notifications(std::string app_name) : app_name_(std::move(app_name)) {}

Notifications::~Notifications() {
  for (NotifyNotification* note : shown_) {
    g_signal_handlers_disconnect_by_data(note, this);
    g_object_unref(note);
  }
}

Result<Unit> Notifications::show(const Notification& n) {
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) return err("notifications are not available");
  // The body is markup to the notification server; the texts come from elsewhere.
  std::string body = linux_desktop::escape_markup(n.body);
  NotifyNotification* note = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(note, &error)) {
    g_object_unref(note);
    return err("cannot show the notification: " + take_error(error));
  }
  // Kept while the server shows it: the server knows it only by the id the object holds.
  g_signal_connect(note, "closed", G_CALLBACK(&Notifications::on_closed), this);
  shown_.push_back(note);
  return Unit{};
}

Result<Unit> Notifications::close_all() {
  auto notes = std::exchange(shown_, {});
  std::string failure;
  for (NotifyNotification* note : notes) {
    g_signal_handlers_disconnect_by_data(note, this);
    GError* error = nullptr;
    if (!notify_notification_close(note, &error)) {
      std::string text = take_error(error);
      if (failure.empty()) failure = "cannot close the notification: " + text;
    }
    g_object_unref(note);
  }
  if (!failure.empty()) return err(failure);
  return Unit{};
}

// The server closed it (expired, dismissed): nothing left to take back. Released from the
// loop, not inside the object's own signal.
void Notifications::on_closed(NotifyNotification* note, void* self) {
  auto& notes = static_cast<Notifications*>(self)->shown_;
  auto it = std::find(notes.begin(), notes.end(), note);
  if (it == notes.end()) return;
  notes.erase(it);
  g_signal_handlers_disconnect_by_data(note, self);
  g_idle_add(
      [](gpointer object) -> gboolean {
        g_object_unref(object);
        return G_SOURCE_REMOVE;
      },
      note);
}

}  // namespace korvel::gtk
