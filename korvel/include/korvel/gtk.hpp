#pragma once
// The Linux desktop backend: GTK3 windows with a WebKitGTK web view, an AppIndicator tray icon,
// notifications and the single instance on the session bus, and the URL-scheme handler entry.
// Create it on the thread that will run the event loop.
#include <korvel/backend.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel {

struct GtkBackendOptions {
  // Shown as the notifications' sender and the URL handler's name.
  std::string app_name = "korvel";
  // This process's arguments, program path first; empty: read from the system.
  std::vector<std::string> args;
  // Hands an address to the desktop; unset: the desktop's default handler through GIO.
  std::function<Result<Unit>(const std::string& uri)> launch_uri;
  // How long a second launch waits for the running instance on the session bus.
  std::chrono::milliseconds instance_answer_limit{10'000};
  // The session bus closed: without it there is no tray, single instance or credential store,
  // so the loop ends with the code this returns (unset: 1). Called on the loop's thread.
  std::function<int()> on_session_bus_closed;
};

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options = {});

// The backend's notifications of `sender`, shown as `app_name`, on a thread of their own: for
// a notice shown and taken back without the event loop. Any thread but the notifier's.
std::unique_ptr<Notifier> make_gtk_notifier(std::string app_name, const NotificationSender& sender);

}  // namespace korvel
