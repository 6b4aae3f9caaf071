#pragma once
// The GTK backend's single instance: the first launch holds the per-user socket of
// instance_socket.hpp and serves it from the event loop; a second launch hands its command line
// over and ends. Every call on the event-loop thread.
#include <korvel/backend.hpp>

#include "gtk/instance_socket.hpp"

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::gtk {

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True for the first instance of `identifier`, which from now on gives second launches to
  // `handler`; false once `args` were handed over to the running instance.
  Result<bool> claim(const std::string& identifier, const std::vector<std::string>& args,
                     SecondInstanceHandler handler);
  // Takes the socket off the loop; the socket itself stays until this object goes.
  void stop_watching();

 private:
  static gboolean on_ready(gint fd, GIOCondition condition, gpointer data);

  std::unique_ptr<linux_desktop::InstanceServer> server_;
  SecondInstanceHandler handler_;
  guint watch_ = 0;
};

}  // namespace korvel::gtk
