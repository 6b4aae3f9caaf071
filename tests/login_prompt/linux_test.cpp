// The reminder and the framework's notifications together, on a session bus of the test's own
// with a mock notification daemon of its own, so that the daemon's ids are known: the reminder
// gets 1 and the booking notices after it 2, 3, ...
#include "login_prompt/login_prompt.hpp"

#include "test_support.hpp"

#include <korvel/gtk.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace varn::login_prompt {
namespace {

constexpr const char* kDaemon = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Kept for the life of the process, as the bus singleton that libnotify holds.
GTestDBus* test_bus = nullptr;

class PrivateNotificationDaemon {
 public:
  PrivateNotificationDaemon() {
    // The test bus replaces the session bus for the whole process; the display stays.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(test_bus);
    if (!saved.empty()) g_setenv("DISPLAY", saved.c_str(), TRUE);
    const gchar* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &mock_, &error)) {
      problem_ = error->message;
      g_error_free(error);
      return;
    }
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!has_daemon()) {
      if (std::chrono::steady_clock::now() > give_up) {
        problem_ = "the mock notification daemon did not come up";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~PrivateNotificationDaemon() {
    if (mock_ > 0) {
      ::kill(mock_, SIGTERM);
      ::waitpid(mock_, nullptr, 0);
    }
    if (connection_) g_object_unref(connection_);
    // Stopped, not released: releasing waits for the bus singleton, which libnotify keeps.
    g_test_dbus_stop(test_bus);
  }

  const std::string& problem() const { return problem_; }

  // The desktop reports a notification closed by the user; returns once the program's side of
  // the bus has had it delivered (it reaches every listener in the same turn of the loop).
  bool user_dismisses(std::uint32_t id) {
    std::uint32_t seen = 0;
    const guint watch = g_dbus_connection_signal_subscribe(
        connection_, nullptr, kDaemon, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer out) {
          g_variant_get(args, "(uu)", static_cast<std::uint32_t*>(out), nullptr);
        },
        &seen, nullptr);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(2));
    drop(call("org.freedesktop.DBus.Mock", "EmitSignal",
              g_variant_new("(sssav)", kDaemon, "NotificationClosed", "uu", &args)));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen != id && std::chrono::steady_clock::now() < give_up) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_dbus_connection_signal_unsubscribe(connection_, watch);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return seen == id;
  }

  // The ids the daemon was asked to close, in order.
  std::vector<std::uint32_t> closed_ids() {
    std::vector<std::uint32_t> ids;
    GVariant* reply = call("org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "CloseNotification"));
    if (!reply) return ids;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* one = g_variant_get_child_value(calls, i);
      GVariant* args = g_variant_get_child_value(one, 1);
      GVariant* boxed = g_variant_get_child_value(args, 0);
      GVariant* id = g_variant_get_variant(boxed);
      ids.push_back(g_variant_is_of_type(id, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(id)
                                                                    : static_cast<std::uint32_t>(g_variant_get_int32(id)));
      for (GVariant* v : {id, boxed, args, one}) g_variant_unref(v);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
    return ids;
  }

 private:
  bool has_daemon() {
    if (!connection_) return false;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kDaemon),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  GVariant* call(const char* interface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(connection_, kDaemon, kPath, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  static void drop(GVariant* reply) {
    if (reply) g_variant_unref(reply);
  }

  GDBusConnection* connection_ = nullptr;
  GPid mock_ = 0;
  std::string problem_;
};

TEST(LinuxReminderTest, FirstSignInClosesEveryNotificationOfTheApplicationStillShown) {
  PrivateNotificationDaemon daemon;
  ASSERT_EQ(daemon.problem(), "");
  korvel::GtkBackendOptions options;
  options.app_name = "plovanti Varn";
  options.args = {"plovanti-varn"};
  auto built = korvel::Builder{}.backend(korvel::make_gtk_backend(options)).build(korvel::testing::test_context());
  ASSERT_TRUE(built) << built.error();
  const korvel::AppHandle handle = built.value().handle();

  auto reminder = make_platform_reminder();
  show_login_prompt(*reminder);  // 1
  for (const char* office : {"HQ", "Annex", "Lab"})  // 2, 3, 4
    ASSERT_TRUE(handle.notify({"Desk booked", std::string("Desk booked and checked in at ") + office + "."}));
  ASSERT_TRUE(daemon.user_dismisses(3));

  auto provider = std::make_unique<auth::TokenProvider>("device", false);
  Waker waker;
  LoginPromptTask task({reminder, [handle] { return handle.close_notifications(); }}, provider->subscribe_auth_state(),
                       waker);
  EXPECT_EQ(task.step().kind, Step::Kind::Idle);
  EXPECT_EQ(daemon.closed_ids(), std::vector<std::uint32_t>{});
  provider->set_auth_state(true);
  EXPECT_EQ(task.step().kind, Step::Kind::Finished);
  EXPECT_EQ(daemon.closed_ids(), (std::vector<std::uint32_t>{1, 2, 4}));

  // Nothing the program showed is left to close.
  EXPECT_TRUE(clear_login_prompt(*reminder, [handle] { return handle.close_notifications(); }));
  EXPECT_EQ(daemon.closed_ids(), (std::vector<std::uint32_t>{1, 2, 4}));
}

}  // namespace
}  // namespace varn::login_prompt
