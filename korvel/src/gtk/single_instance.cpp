#include "gtk/single_instance.hpp"

#include "gtk/linux_desktop.hpp"
#include "logging/log.hpp"

#include <glib-unix.h>

namespace korvel::gtk {

namespace {
constexpr const char* kTarget = "korvel::gtk";
}  // namespace

SingleInstance::~SingleInstance() { stop_watching(); }

void SingleInstance::stop_watching() {
  if (watch_) g_source_remove(watch_);
  watch_ = 0;
}

Result<bool> SingleInstance::claim(const std::string& identifier, const std::vector<std::string>& args,
                                   SecondInstanceHandler handler) {
  auto dir = linux_desktop::runtime_dir();
  if (!dir) return err(dir.error());
  gchar* cwd = g_get_current_dir();
  linux_desktop::Handover mine{args, cwd};
  g_free(cwd);
  auto claimed = linux_desktop::claim_instance(*dir, identifier, mine);
  if (!claimed) return err("single instance: " + claimed.error());
  if (!*claimed) return false;
  server_ = std::move(*claimed);
  handler_ = std::move(handler);
  watch_ = g_unix_fd_add(server_->fd(), G_IO_IN, &SingleInstance::on_ready, this);
  return true;
}

gboolean SingleInstance::on_ready(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  // Only what is ready now: a peer that has not finished is read on a later turn.
  for (auto& h : self->server_->service()) {
    if (!h) {
      varn::logging::warn(kTarget, "refused a second launch: {}", h.error());
      continue;
    }
    if (self->handler_) self->handler_(std::move(h->args), std::move(h->cwd));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace korvel::gtk
