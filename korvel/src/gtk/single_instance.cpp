#include "gtk/single_instance.hpp"

#include "gtk/gtk_util.hpp"

#include <gio/gio.h>

#include <climits>
#include <utility>

namespace korvel::gtk {

namespace {

// Where GApplication keeps its object: the id with "." as "/" and "-" as "_".
std::string object_path_of(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (auto& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

bool owner_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// `gone` tells a running instance that went away meanwhile from one that refused.
Result<Unit> deliver(const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd,
                     bool& gone) {
  gone = false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return err("no session bus: " + take_error(error));
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("aay"));
  for (const auto& a : args) g_variant_builder_add_value(&argv, g_variant_new_bytestring(a.c_str()));
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&platform, "{sv}", "cwd", g_variant_new_bytestring(cwd.c_str()));
  // No time limit, as GLib's own launches: a busy running instance answers when its loop comes
  // round, and one that has gone makes the bus answer at once.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, identifier.c_str(), object_path_of(identifier).c_str(), "org.gtk.Application", "CommandLine",
      g_variant_new("(oaaya{sv})", "/org/gtk/Application/CommandLine", &argv, &platform), G_VARIANT_TYPE("(i)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    gone = owner_gone(error);
    return err("cannot reach the running instance: " + take_error(error));
  }
  gint status = 0;
  g_variant_get(reply, "(i)", &status);
  g_variant_unref(reply);
  if (status != 0)
    return err("the running instance did not take the arguments (status " + std::to_string(status) + ")");
  return Unit{};
}

bool name_has_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::string current_dir() {
  gchar* cwd = g_get_current_dir();
  std::string out = cwd;
  g_free(cwd);
  return out;
}

}  // namespace

Result<Unit> hand_over(const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd) {
  bool gone = false;
  return deliver(identifier, args, cwd, gone);
}

SingleInstance::~SingleInstance() {
  stop_watching();
  if (app_) g_object_unref(app_);
}

void SingleInstance::stop_watching() {
  if (app_ && signal_) g_signal_handler_disconnect(app_, signal_);
  signal_ = 0;
  handler_ = nullptr;
}

Result<bool> SingleInstance::claim(const std::string& identifier, const std::vector<std::string>& args,
                                   SecondInstanceHandler handler) {
  if (!g_application_id_is_valid(identifier.c_str()))
    return err("single instance: " + identifier + " is not a valid application id");
  // Without a bus GApplication quietly runs every launch in full; that is no single instance.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return err("single instance: no session bus: " + take_error(error));
  g_object_unref(bus);
  const std::string cwd = current_dir();
  // Twice at most: a running instance that ends between our finding it and our call leaves the
  // name free for us.
  for (int attempt = 0;; ++attempt) {
    GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    gulong signal = g_signal_connect(app, "command-line", G_CALLBACK(&SingleInstance::on_command_line), this);
    const bool registered = g_application_register(app, nullptr, &error);
    if (registered && !g_application_get_is_remote(app)) {
      app_ = app;
      signal_ = signal;
      handler_ = std::move(handler);
      return true;
    }
    g_object_unref(app);
    if (!registered) {
      std::string text = take_error(error);
      error = nullptr;
      // Registering asks a running instance to describe itself, with a time limit; one too busy
      // to answer in time still holds the name and gets the command line all the same.
      if (!name_has_owner(identifier)) {
        if (attempt == 0) continue;
        return err("single instance: cannot register on the session bus: " + text);
      }
    }
    bool gone = false;
    auto sent = deliver(identifier, args, cwd, gone);
    if (sent) return false;
    if (!gone || attempt > 0) return err("single instance: " + sent.error());
  }
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* line, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  // The handler only queues the work: the answer, and with it the second launch's exit, goes
  // back as soon as this returns.
  if (self->handler_) self->handler_(std::move(args), cwd ? cwd : "");
  return 0;
}

}  // namespace korvel::gtk
