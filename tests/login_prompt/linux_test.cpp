// The reminder and the framework's notifications together, on a session bus of the test's own
// with a mock notification daemon of its own, so that the daemon's ids are known: the reminder
// gets 1 and the booking notices after it 2, 3, ...
#include "config/identity.hpp"
#include "login_prompt/login_prompt.hpp"
#include "login_prompt/platform/platform.hpp"

#include "test_support.hpp"

#include <korvel/gtk.hpp>
#include <korvel/plugins.hpp>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varn::login_prompt {
namespace {

// The well-known bus name and object path of a notification daemon; the mock, the silent daemon,
// the signal watch and every call made here use these two.
constexpr const char* kDaemon = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Kept for the life of the process, as the bus singleton that libnotify holds.
GTestDBus* test_bus = nullptr;

// Brings up a private session bus for the whole process and, unless told otherwise, a dbusmock
// notification daemon as a child on it. It then reads back the mock's record of Notify and
// CloseNotification calls and can emit NotificationClosed as if from the desktop. problem() is
// empty only when every step of setup succeeded, so each test asserts that before using the
// object. The destructor ends the child before it stops the bus.
class PrivateNotificationDaemon {
 public:
  // Without `mock` the bus has no notification daemon until the test brings its own.
  explicit PrivateNotificationDaemon(bool mock = true) {
    // The test bus replaces the session bus for the whole process; the display stays.
    const char* display = std::getenv("DISPLAY");
    // The copy is taken before the bus comes up because bringing up a GTestDBus clears DISPLAY
    // from the environment; an unset DISPLAY is kept as an empty string and is not put back.
    const std::string saved = display ? display : "";
    test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(test_bus);
    if (!saved.empty()) g_setenv("DISPLAY", saved.c_str(), TRUE);
    // Since the test bus now stands in for the session bus, this connection reaches the private
    // bus. It is null if connecting failed, which has_daemon reads as no daemon.
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // With mock false the constructor ends here with problem_ empty and no child, so mock_ stays 0
    // and the destructor kills nothing.
    if (!mock) return;
    const gchar* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD keeps the pid valid for the destructor's kill and waitpid; both output
    // streams are discarded.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &mock_, &error)) {
      // On a failed spawn the message becomes the problem, and mock_ stays unset.
      problem_ = error->message;
      g_error_free(error);
      return;
    }
    // The child claims its bus name some time after starting, so this polls NameHasOwner every 50
    // ms for up to 20 s; on a timeout the child is left running and only problem_ records it.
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
    // mock_ is positive only after a successful spawn, so a bus-only instance skips the kill.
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
    // The subscription is made before the signal is emitted, so the signal cannot pass unseen. The
    // callback writes the first u of the (uu) body, the id, into seen and ignores the second.
    const guint watch = g_dbus_connection_signal_subscribe(
        connection_, nullptr, kDaemon, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer out) {
          g_variant_get(args, "(uu)", static_cast<std::uint32_t*>(out), nullptr);
        },
        &seen, nullptr);
    // The mock's EmitSignal takes the signal's arguments as an av, each boxed in its own variant:
    // the id and then the value 2, matching the "uu" signature sent with them.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(2));
    // The reply carries nothing needed, so it is dropped; success is judged only by the signal
    // coming back over the bus.
    drop(call("org.freedesktop.DBus.Mock", "EmitSignal",
              g_variant_new("(sssav)", kDaemon, "NotificationClosed", "uu", &args)));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This loop turns the default main context without blocking, with 5 ms pauses, so the
    // subscription callback runs on this thread; it stops once the id is seen or 20 s have passed.
    while (seen != id && std::chrono::steady_clock::now() < give_up) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_dbus_connection_signal_unsubscribe(connection_, watch);
    // After unsubscribing, everything else already queued on the default context is dispatched, so
    // every dispatch that came in with the signal has run before the caller checks.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The result is false when the signal never arrived in time. An id of 0 reads as seen at once,
    // because seen starts at 0.
    return seen == id;
  }

  std::size_t notify_count() {
    // The mock answers GetMethodCalls with a tuple whose only child is the array of recorded
    // calls; a failed call gives 0.
    GVariant* reply = call("org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"));
    if (!reply) return 0;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    std::size_t n = g_variant_n_children(calls);
    g_variant_unref(calls);
    g_variant_unref(reply);
    return n;
  }

  // The app_icon of each Notify call, in order.
  std::vector<std::string> notify_icons() {
    std::vector<std::string> icons;
    // Index 2 is the third argument of Notify, after the application name and the replaced id.
    each_call_argument("Notify", 2, [&](GVariant* icon) { icons.emplace_back(g_variant_get_string(icon, nullptr)); });
    return icons;
  }

  // The ids the daemon was asked to close, in order.
  std::vector<std::uint32_t> closed_ids() {
    std::vector<std::uint32_t> ids;
    each_call_argument("CloseNotification", 0, [&](GVariant* id) {
      // The recorded id may be typed uint32 or int32; both become uint32, and a negative int32
      // wraps to a large value.
      ids.push_back(g_variant_is_of_type(id, G_VARIANT_TYPE_UINT32)
                        ? g_variant_get_uint32(id)
                        : static_cast<std::uint32_t>(g_variant_get_int32(id)));
    });
    return ids;
  }

 private:
  // Hands `take` argument `index` of each `method` call the mock daemon recorded, in order; the
  // mock keeps each argument boxed in a variant.
  template <typename Take>
  void each_call_argument(const char* method, gsize index, Take take) {
    GVariant* reply = call("org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", method));
    if (!reply) return;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    // Each recorded call is a tuple whose second child holds the call's arguments; each argument
    // is then unboxed from its variant.
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* one = g_variant_get_child_value(calls, i);
      GVariant* args = g_variant_get_child_value(one, 1);
      GVariant* boxed = g_variant_get_child_value(args, index);
      GVariant* value = g_variant_get_variant(boxed);
      take(value);
      // Each get_child_value and get_variant returned a new reference, so all four are released
      // after take has used the value, which must not be kept beyond that.
      for (GVariant* v : {value, boxed, args, one}) g_variant_unref(v);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
  }

  // Asks the bus itself whether any connection owns the daemon name, with a 2 s timeout. A missing
  // connection, no reply and an error all read as false.
  bool has_daemon() {
    if (!connection_) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kDaemon), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // A synchronous call to the daemon's object with a 5 s timeout and no reply type check. Any
  // error gives null, which callers read as nothing recorded.
  GVariant* call(const char* interface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(connection_, kDaemon, kPath, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  // A reply may be null after a failed call, so it is released only when present.
  static void drop(GVariant* reply) {
    if (reply) g_variant_unref(reply);
  }

  // Owned here and released in the destructor.
  GDBusConnection* connection_ = nullptr;
  // The dbusmock child's pid; 0 when none was started.
  GPid mock_ = 0;
  // Empty while setup has gone well.
  std::string problem_;
};

// Runs `work` on a thread of its own, as the program's tasks run, while this thread turns the
// event loop; false when it did not end in time.
bool off_the_loop(const std::function<void()>& work, std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::atomic<bool> done{false};
  // The worker and this thread share done; this thread keeps turning the default main context
  // every 2 ms, so work that waits on a reply dispatched there can finish.
  std::thread worker([&] {
    work();
    done = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < give_up) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The thread is joined only when it ended; on a timeout it is detached so the test can report
  // and go on.
  const bool ended = done;
  if (ended)
    worker.join();
  else
    worker.detach();
  return ended;
}

// Builds the app on the GTK backend with the framework's test context. A failed build is recorded
// as a test failure.
korvel::App build_gtk_app(korvel::Builder builder = {}) {
  korvel::GtkBackendOptions options;
  options.app_name = "plovanti Varn";
  options.args = {"plovanti-varn"};
  auto built = builder.backend(korvel::make_gtk_backend(options)).build(korvel::testing::test_context());
  if (!built) ADD_FAILURE() << built.error();
  return std::move(built).value();
}

// The daemon gives out ids in order, so the reminder gets 1 and the three notices 2, 3 and 4. The
// user dismisses 3, so a sign-in must close exactly 1, 2 and 4, the ones still shown.
TEST(LinuxReminderTest, EverySignInClosesTheNotificationsOfTheApplicationStillShown) {
  PrivateNotificationDaemon daemon;
  ASSERT_EQ(daemon.problem(), "");
  auto app = build_gtk_app();
  const korvel::AppHandle handle = app.handle();

  auto reminder = make_platform_reminder();
  show_login_prompt(*reminder);  // 1
  // Polls for up to 400 × 10 ms = 4 s for the mock to record the reminder's Notify.
  for (int i = 0; i < 400 && daemon.notify_count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(daemon.notify_count(), 1u);
  // Booking notices come from the pipeline's thread, which waits for each answer: 2, 3, 4.
  ASSERT_TRUE(off_the_loop([&] {
    for (const char* office : {"HQ", "Annex", "Lab"})
      EXPECT_TRUE(handle.notify({"Desk booked", std::string("Desk booked and checked in at ") + office + "."}));
  }));
  // Dismissing 3 ahead of the sign-in is what keeps 3 out of the list of closed ids.
  ASSERT_TRUE(daemon.user_dismisses(3));

  // The provider starts signed out.
  auto provider = std::make_unique<auth::TokenProvider>("device", false);
  base::Waker waker;
  // The task gets the reminder and a closer for the framework's notifications; it follows the auth
  // state stream and is woken through waker.
  LoginPromptTask task({reminder, [handle] { return handle.close_notifications(); }}, provider->subscribe_auth_state(),
                       waker);
  // Each step runs off the loop, because closing notifications makes D-Bus calls whose replies are
  // dispatched on the loop this thread turns.
  auto step = [&] {
    base::Step::Kind kind{};
    EXPECT_TRUE(off_the_loop([&] { kind = task.step().kind; }));
    return kind;
  };
  // While signed out the task has nothing to do and closes nothing.
  EXPECT_EQ(step(), base::Step::Kind::Idle);
  EXPECT_EQ(daemon.closed_ids(), std::vector<std::uint32_t>{});
  provider->set_auth_state(true);
  EXPECT_EQ(step(), base::Step::Kind::Progress);
  // The sign-in closes the reminder and each notice still shown, in order of their ids.
  EXPECT_EQ(daemon.closed_ids(), (std::vector<std::uint32_t>{1, 2, 4}));

  // Sign-out, a booking notice of the signed-out time's last upload, sign-in: it goes too.
  provider->set_auth_state(false);
  // A sign-out step closes nothing, so the list is unchanged.
  step();
  EXPECT_EQ(daemon.closed_ids(), (std::vector<std::uint32_t>{1, 2, 4}));
  // This notice appears while signed out and gets id 5.
  ASSERT_TRUE(off_the_loop([&] { EXPECT_TRUE(handle.notify({"D4 - 2", "Desk booked and checked in at HQ."})); }));  // 5
  provider->set_auth_state(true);
  EXPECT_EQ(step(), base::Step::Kind::Progress);
  // Only 5 is added; the ids closed earlier are not asked for again.
  EXPECT_EQ(daemon.closed_ids(), (std::vector<std::uint32_t>{1, 2, 4, 5}));
}

// The reminder shows the program's icon: the carried picture from a private file while the
// program is not installed, its name once the icon theme has it.
TEST(LinuxReminderTest, TheReminderCarriesTheProgramsIcon) {
  // Icons are looked for in a data folder of the test's own, never the user's.
  gchar* data = g_dir_make_tmp("varn-reminder-data-XXXXXX", nullptr);
  // The temporary folder must exist before it is used as the data home.
  ASSERT_TRUE(data);
  const std::string data_home = data;
  g_free(data);
  // XDG_DATA_HOME is set before GLib first reads it, which the check below confirms.
  g_setenv("XDG_DATA_HOME", data_home.c_str(), TRUE);
  // Removes the temporary folder on every way out of the test, including failed asserts and the
  // skip.
  struct RemoveData {
    std::string path;
    ~RemoveData() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_data{data_home};
  // GLib keeps the first answer of g_get_user_data_dir for the rest of the process, so if it was
  // read earlier the override cannot take effect.
  if (data_home != g_get_user_data_dir()) GTEST_SKIP() << "GLib read the data folder earlier in this process";
  PrivateNotificationDaemon daemon;
  ASSERT_EQ(daemon.problem(), "");
  std::string file;
  {
    // The reminder lives only in this block; destroying it must delete the private icon file
    // checked after the block.
    auto reminder = make_platform_reminder();
    show_login_prompt(*reminder);
    for (int i = 0; i < 400 && daemon.notify_count() < 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto icons = daemon.notify_icons();
    ASSERT_EQ(icons.size(), 1u);
    // Here the app_icon is a file URI, and converting it gives the local path of the private copy.
    gchar* path = g_filename_from_uri(icons[0].c_str(), nullptr, nullptr);
    ASSERT_TRUE(path) << icons[0];
    file = path;
    g_free(path);
    gchar* bytes = nullptr;
    gsize size = 0;
    ASSERT_TRUE(g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) << file;
    const auto png = config::notification_icon_png();
    // The file's bytes must equal the bundled PNG exactly.
    EXPECT_EQ(std::string(bytes, size), std::string(reinterpret_cast<const char*>(png.data()), png.size()));
    g_free(bytes);
    GStatBuf st{};
    gchar* folder = g_path_get_dirname(file.c_str());
    ASSERT_EQ(g_stat(folder, &st), 0);
    // Only the owner may read, write or enter the folder holding the private copy.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    g_free(folder);
  }
  // Once the reminder is gone, its private icon file must be gone as well.
  EXPECT_FALSE(g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) << "left behind: " << file;

  // Putting the icon under hicolor/256x256/apps in the test's own data folder gives the icon theme
  // the program's icon.
  gchar* apps = g_build_filename(data_home.c_str(), "icons", "hicolor", "256x256", "apps", nullptr);
  ASSERT_EQ(g_mkdir_with_parents(apps, 0700), 0);
  const auto png = config::notification_icon_png();
  ASSERT_TRUE(g_file_set_contents((std::string(apps) + "/com.plovanti.client.png").c_str(),
                                  reinterpret_cast<const gchar*>(png.data()), static_cast<gssize>(png.size()),
                                  nullptr));
  g_free(apps);
  auto reminder = make_platform_reminder();
  show_login_prompt(*reminder);
  // Waits for the second Notify, the first one having come from the earlier reminder.
  for (int i = 0; i < 400 && daemon.notify_count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto icons = daemon.notify_icons();
  ASSERT_EQ(icons.size(), 2u);
  // With the theme holding the icon, the reminder sends the bare name, without a folder or
  // extension.
  EXPECT_EQ(icons[1], "com.plovanti.client");
}

// A notification daemon that takes every call and never answers, on a thread and a connection
// of its own.
class SilentNotificationDaemon {
 public:
  // Starts run on a thread of its own and waits up to 20 s until the name is owned or setup has
  // failed; owned() tells which happened.
  SilentNotificationDaemon() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(20), [this] { return owned_ || failed_; });
  }
  // Quitting the loop lets run clean up and return, so the join can finish.
  ~SilentNotificationDaemon() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  // A fresh context pushed as this thread's default makes the connection, the object and the
  // name-owner callbacks dispatch here and not on the test's main loop.
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A separate connection to the test bus address, set up as a message bus client, makes this
    // daemon a different peer from the program's session connection.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(test_bus),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Introspection for Notify (eight arguments in, one u out) and CloseNotification, enough for a
    // client to call either.
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The method handler stores each invocation under the mutex and returns; no reply is ever
    // sent, so every caller waits until its own timeout.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* d = static_cast<SilentNotificationDaemon*>(self);
          std::lock_guard lock(d->mutex_);
          d->held_.push_back(invocation);  // never answered
        },
        nullptr,
        nullptr,
        {}};
    // Registration needs a connection; a missing bus or a failed registration gives 0, which
    // counts as setup failure.
    guint object = bus ? g_dbus_connection_register_object(bus, kPath, info->interfaces[0], &vtable, this, nullptr,
                                                           nullptr)
                       : 0;
    guint name = 0;
    if (object) {
      // The name-acquired callback runs once this thread's loop turns, so the constructor's wait
      // ends only after the loop is running.
      name = g_bus_own_name_on_connection(
          bus, kDaemon, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* d = static_cast<SilentNotificationDaemon*>(self);
            std::lock_guard lock(d->mutex_);
            d->owned_ = true;
            d->ready_.notify_all();
          },
          nullptr, this, nullptr);
    } else {
      // Failure is signalled right away so the constructor does not wait out the full 20 s.
      std::lock_guard lock(mutex_);
      failed_ = true;
      ready_.notify_all();
    }
    // Blocks until the destructor quits the loop.
    g_main_loop_run(loop_);
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    // Held invocations are released at teardown without being answered.
    for (auto* inv : held_) g_object_unref(inv);
    g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  // Both are guarded by mutex_ and signalled through ready_.
  bool owned_ = false, failed_ = false;
  // Every method call ever received, kept unanswered and guarded by mutex_.
  std::vector<GDBusMethodInvocation*> held_;
};

TEST(LinuxReminderTest, ANotificationDaemonThatNeverAnswersFreezesNothing) {
  using Clock = std::chrono::steady_clock;
  // A bus without dbusmock, so the silent daemon can take the notification name itself.
  PrivateNotificationDaemon bus(false);
  SilentNotificationDaemon daemon;
  ASSERT_TRUE(daemon.owned());
  std::vector<std::vector<std::string>> second_launches;
  korvel::Builder builder;
  // The single-instance plugin records the arguments of each second launch; exactly one is
  // expected.
  builder.plugin(std::make_shared<korvel::SingleInstancePlugin>(
      [&](const korvel::AppHandle&, std::vector<std::string> args, std::string) { second_launches.push_back(args); }));
  auto app = build_gtk_app(std::move(builder));
  // Starting the app makes the framework serve its application interface on the bus for the second
  // launch to reach.
  app.start([](const korvel::AppHandle&, korvel::RunEvent&) {});
  const korvel::AppHandle handle = app.handle();

  // The reminder at start: start-up goes on at once.
  auto reminder = make_platform_reminder();
  auto before = Clock::now();
  show_login_prompt(*reminder);
  // Showing the reminder must return at once even though the daemon never answers.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));

  // A booking notice waits for its answer off the loop, and gets the timeout as its failure;
  // meanwhile the loop keeps turning and a second launch is answered.
  Clock::duration longest_gap{};
  // A 20 ms timeout source on the default context records the longest time between two of its
  // runs; a gap of over a second means the loop stood still.
  auto last_turn = Clock::now();
  std::pair<Clock::time_point*, Clock::duration*> turns{&last_turn, &longest_gap};
  guint ticker = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<std::pair<Clock::time_point*, Clock::duration*>*>(data);
        auto now = Clock::now();
        *p->second = std::max(*p->second, now - *p->first);
        *p->first = now;
        return G_SOURCE_CONTINUE;
      },
      &turns);
  std::optional<korvel::Result<korvel::Unit>> shown;
  int launch_exit = -1;
  std::string launch_out;
  // Inside off_the_loop the notice and a second launch run on their own threads while this thread
  // turns the loop.
  ASSERT_TRUE(off_the_loop([&] {
    std::thread launch([&] {
      // The standard hand-over call of a second launch, as the bus carries it.
      gchar* out = nullptr;
      gint status = 0;
      const gchar* argv[] = {"gdbus",
                             "call",
                             "--session",
                             "--dest",
                             "com.example.test",
                             "--object-path",
                             "/com/example/test",
                             "--method",
                             "org.gtk.Application.CommandLine",
                             "/org/gtk/Application/CommandLine",
                             "[b'plovanti-varn', b'while-silent']",
                             "{}",
                             nullptr};
      // The half-second pause makes the launch arrive while the notice is still waiting for its
      // answer.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                       nullptr, &status, nullptr)) {
        // A process that did not exit normally counts as 128, so it fails the check for 0.
        launch_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        launch_out = out ? out : "";
      }
      g_free(out);
    });
    shown = handle.notify({"Desk booked", "Desk booked and checked in at HQ."});
    launch.join();
  }));
  g_source_remove(ticker);
  ASSERT_TRUE(shown.has_value());
  // The notice must fail once its call times out, with the framework's failure text.
  EXPECT_FALSE(*shown);
  if (!*shown) {
    EXPECT_NE(shown->error().find("cannot show the notification"), std::string::npos) << shown->error();
  }
  // The loop must have kept turning throughout the notice's wait.
  EXPECT_LT(longest_gap, std::chrono::milliseconds(1000)) << "the event loop stood still";
  EXPECT_EQ(launch_exit, 0);
  EXPECT_EQ(launch_out, "(0,)\n");
  // The launch's hand-over reaches the plugin through the loop, so this turns it for up to 100 ×
  // 10 ms.
  for (int i = 0; i < 100 && second_launches.empty(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(second_launches, (std::vector<std::vector<std::string>>{{"plovanti-varn", "while-silent"}}));
  EXPECT_GE(daemon.calls(), 2u);  // the reminder's and the notice's, both left unanswered
}

}  // namespace
}  // namespace varn::login_prompt
