#include "gtk/notifications.hpp"

#include "gtk/gtk_util.hpp"
#include "gtk/linux_desktop.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvel::gtk {

namespace {
constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
}  // namespace

struct Notifications::State : std::enable_shared_from_this<State> {
  struct Entry {
    std::uint32_t id = 0;  // 0 until the server has answered
    bool close_on_arrival = false;
  };

  std::string app_name;
  std::string app_icon;       // a theme's icon name or a file:// URI; empty: none
  std::string desktop_entry;  // the sender's desktop entry, without ".desktop"
  std::string icon_folder;    // ours, removed with the state
  int timeout_ms = 0;
  GDBusConnection* bus = nullptr;
  guint closed_signal = 0;
  std::vector<std::shared_ptr<Entry>> shown;  // shown and not closed yet, in showing order
  std::size_t in_flight = 0;                  // calls not answered yet

  ~State() {
    if (bus && closed_signal) g_dbus_connection_signal_unsubscribe(bus, closed_signal);
    if (bus) g_object_unref(bus);
    if (!icon_folder.empty()) linux_desktop::remove_flat_dir(icon_folder);
  }

  Result<GDBusConnection*> connection() {
    if (bus) return bus;
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return err("notifications are not available: " + take_error(error));
    // The server closed one (expired, dismissed): nothing left to take back.
    closed_signal = g_dbus_connection_signal_subscribe(
        bus, kBusName, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
          std::uint32_t id = 0, reason = 0;
          g_variant_get(params, "(uu)", &id, &reason);
          auto& list = static_cast<State*>(self)->shown;
          list.erase(std::remove_if(list.begin(), list.end(), [id](const auto& e) { return e->id == id; }), list.end());
        },
        this, nullptr);
    return bus;
  }

  // One call in flight; `on_answer` runs on the loop with the reply or the error text.
  using Answer = std::function<void(GVariant* reply, const std::string& error)>;
  void call(const char* method, GVariant* args, const GVariantType* reply_type, Answer on_answer) {
    struct Pending {
      std::shared_ptr<State> keep;
      Answer on_answer;
    };
    auto* pending = new Pending{shared_from_this(), std::move(on_answer)};
    ++in_flight;
    g_dbus_connection_call(
        bus, kBusName, kPath, kInterface, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          --p->keep->in_flight;
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          p->on_answer(reply, reply ? std::string() : take_error(error));
          if (reply) g_variant_unref(reply);
        },
        pending);
  }

  void close_id(std::uint32_t id, Answer on_answer) {
    call("CloseNotification", g_variant_new("(u)", id), nullptr, std::move(on_answer));
  }
};

Notifications::Notifications(std::string app_name, std::chrono::milliseconds timeout)
    : state_(std::make_shared<State>()) {
  state_->app_name = std::move(app_name);
  state_->timeout_ms = static_cast<int>(timeout.count());
}

// Answers still on their way keep the state alive and find it closed to nobody.
Notifications::~Notifications() = default;

std::size_t Notifications::calls_in_flight() const { return state_->in_flight; }

namespace {
// The icon theme's name of the sender's icon when it is installed (the sizes the package
// installs), looked for in the data folders themselves: no display and no GTK thread needed.
bool icon_installed(const std::string& app_id) {
  std::vector<std::string> dirs{g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) dirs.emplace_back(*d);
  for (const auto& dir : dirs)
    for (const char* size : {"256x256", "128x128", "32x32"}) {
      gchar* file = g_build_filename(dir.c_str(), "icons", "hicolor", size, "apps", (app_id + ".png").c_str(), nullptr);
      const bool found = g_file_test(file, G_FILE_TEST_IS_REGULAR);
      g_free(file);
      if (found) return true;
    }
  return false;
}
}  // namespace

Result<Unit> Notifications::set_sender(const NotificationSender& sender) {
  state_->desktop_entry = sender.app_id;
  if (!sender.app_id.empty() && icon_installed(sender.app_id)) {
    state_->app_icon = sender.app_id;
    return Unit{};
  }
  if (sender.icon_png.empty()) return Unit{};
  if (state_->icon_folder.empty()) {
    auto runtime = linux_desktop::runtime_dir();
    if (!runtime) return err("cannot keep the notifications' icon: " + runtime.error());
    auto dir = linux_desktop::make_private_subdir(*runtime, "korvel-notify");
    if (!dir) return err("cannot keep the notifications' icon: " + dir.error());
    state_->icon_folder = *dir;
  }
  std::string file = state_->icon_folder + "/icon.png";
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(sender.icon_png.data()),
                           static_cast<gssize>(sender.icon_png.size()), &error))
    return err("cannot write the notifications' icon: " + take_error(error));
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  state_->app_icon = uri ? uri : "";
  g_free(uri);
  return Unit{};
}

void Notifications::show(const Notification& n, NotificationDone done) {
  auto bus = state_->connection();
  if (!bus) return done(err(bus.error()));
  // The body is markup to the notification server; the texts come from elsewhere.
  std::string body = linux_desktop::escape_markup(n.body);
  auto entry = std::make_shared<State::Entry>();
  state_->shown.push_back(entry);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& action : n.actions) {
    g_variant_builder_add(&actions, "s", action.arguments.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Critical: the server keeps it up until the user dismisses it.
  if (n.persistent) g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  if (!state_->desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(state_->desktop_entry.c_str()));
  GVariant* args = g_variant_new("(susss@as@a{sv}i)", state_->app_name.c_str(), 0u, state_->app_icon.c_str(),
                                 n.title.c_str(), body.c_str(), g_variant_builder_end(&actions),
                                 g_variant_builder_end(&hints), -1);
  std::weak_ptr<State> weak = state_;
  state_->call("Notify", args, G_VARIANT_TYPE("(u)"),
               [weak, entry, done = std::move(done)](GVariant* reply, const std::string& error) {
                 auto state = weak.lock();
                 if (!reply) {
                   if (state) std::erase(state->shown, entry);
                   return done(err("cannot show the notification: " + error));
                 }
                 g_variant_get(reply, "(u)", &entry->id);
                 if (entry->close_on_arrival && state) state->close_id(entry->id, [](GVariant*, const std::string&) {});
                 done(Unit{});
               });
}

void Notifications::close_all(NotificationDone done) {
  auto notes = std::exchange(state_->shown, {});
  struct Closing {
    std::size_t remaining = 0;
    std::string failure;
    NotificationDone done;
  };
  auto closing = std::make_shared<Closing>();
  closing->done = std::move(done);
  for (const auto& note : notes) {
    if (note->id == 0) {
      // Still waiting for its id: it goes as soon as the server has named it.
      note->close_on_arrival = true;
      continue;
    }
    ++closing->remaining;
    state_->close_id(note->id, [closing](GVariant*, const std::string& error) {
      if (!error.empty() && closing->failure.empty()) closing->failure = "cannot close the notification: " + error;
      if (--closing->remaining > 0) return;
      if (!closing->failure.empty()) return closing->done(err(closing->failure));
      closing->done(Unit{});
    });
  }
  if (closing->remaining == 0) closing->done(Unit{});
}

}  // namespace korvel::gtk
