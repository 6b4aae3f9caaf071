/*
 * Runs the real setup on the headless backend with every platform port faked and checks the
 * signed-out start. It covers the reminder, the notification sender, the URL schemes, the tray,
 * the delayed window, and the reactions to sign-in and sign-out. fake_platform assembles the
 * ports. pump_until drives the event loop until a condition holds or five seconds pass.
 * first_line_id reads the tray menu's first item to tell the signed-in menu from the signed-out
 * one. LoginPromptTask is also stepped by hand, and on Linux the platform reminder is checked
 * against a mock notification daemon on the session bus.
 */
#include "app_fixture.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "auth/fake_credential_store.hpp"
#include "auth/token_provider.hpp"
#include "login_prompt/fake_reminder.hpp"
#include "login_prompt/login_prompt.hpp"
#include "login_prompt/platform/platform.hpp"
#include "mdm/fake_policy_source.hpp"
#include "mdm/watched_runner.hpp"
#include "net/fake_environment.hpp"
#include "net/fake_system_proxy_source.hpp"
#include "net/fake_transport.hpp"
#include "sensors/manager.hpp"
#include "sensors/monitor/fake_change_source.hpp"
#include "sensors/monitor/fake_display_port.hpp"
#include "sensors/network/fake_change_source.hpp"
#include "sensors/network/fake_tables.hpp"
#include "sensors/sensor_change_sender.hpp"
#include "tray/tray.hpp"

#ifndef _WIN32
#include <gio/gio.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <variant>

namespace varn {

using base::err;
using base::Result;
using base::Unit;

namespace {

#ifndef _WIN32
// Answers the same device id on every read.
class FixedDeviceId final : public base::os::DeviceIdSource {
 public:
  Result<std::string> read_device_id() override { return std::string("dev-1"); }
};

// Every port a fake: an empty credential store, no managed-device policy, no displays, no
// network, and the reminder given.
PlatformAdapters fake_platform(std::shared_ptr<login_prompt::ReminderPort> reminder) {
  PlatformAdapters p;
  p.runtime = &base::TaskRuntime::global();
  // Presence is read from the refresh tokens of an empty fake store, which puts setup on the
  // signed-out path.
  p.stored_presence = auth::StoredPresenceRead::start(auth::testing::FakeTokenStore{}.refresh_tokens);
  p.device_id = std::make_shared<FixedDeviceId>();
  auto policy = std::make_shared<mdm::testing::FakePolicySource>();
  // A policy source with no mode stands for a device without managed policy.
  policy->mode = std::nullopt;
  p.policy = policy;
  // Locating the broker helper fails every time, with this text.
  p.locate_helper = [] { return Result<std::filesystem::path>(err("no broker helper in this test")); };
  p.helper_runner = std::make_shared<mdm::testing::WatchedRunner>([](const std::vector<std::string>&) {});
  p.display = std::make_shared<sensors::testing::FakeDisplayPort>();
  p.display_changes = std::make_shared<sensors::testing::FakeDisplayChangeSource>();
  p.network_tables = std::make_shared<sensors::testing::FakeTables>();
  p.network_changes = std::make_shared<sensors::testing::FakeNetworkChangeSource>();
  // Thread naming does nothing, keeping the noexcept signature.
  p.name_thread = [](const char*) noexcept {};
  p.environment = std::make_shared<net::testing::FakeEnvironment>();
  p.system_proxy = [] { return std::make_shared<net::testing::FakeSystemProxySource>(); };
  // Each call of the factory builds a new fake transport, whatever the config.
  p.transport = [](const net::TransportConfig&) -> Result<std::shared_ptr<net::HttpTransport>> {
    return std::shared_ptr<net::HttpTransport>(std::make_shared<net::testing::FakeTransport>());
  };
  // Hands setup the test's own reminder, so the test can count its shows and clears.
  p.make_reminder = [reminder = std::move(reminder)] { return reminder; };
  return p;
}

// Pumps the event loop every 5 ms until done holds and returns false after five seconds. done is
// checked before each pump, so a condition that already holds costs no pump.
bool pump_until(korvel::HeadlessBackend& backend, const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    backend.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Gives the first menu item's id, or an empty string without a tray or menu. at() throws on an
// empty menu, and get throws if the first entry is not a MenuItem.
std::string first_line_id(const korvel::HeadlessBackend& backend) {
  auto tray = backend.tray("main-tray");
  if (!tray || !tray->spec.menu) return {};
  return std::get<korvel::MenuItem>(tray->spec.menu->items.at(0)).id;
}

// The real setup on the headless backend, with an empty credential store: the signed-out path.
TEST(SetupTest, SignedOutStartShowsReminderTrayAndLaterTheWindowAndSignInClearsIt) {
  auto reminder = std::make_shared<login_prompt::testing::FakeReminder>();
  auto backend = std::make_shared<korvel::HeadlessBackend>();
  // Windows drops the toasts of a sender it does not know: the registration comes first.
  bool sender_known_at_reminder = false;
  // Records whether the sender was already registered at the moment the reminder shows.
  reminder->on_show = [&] { sender_known_at_reminder = backend->notification_sender().has_value(); };
  auto builder = make_builder(
      StartDeps{backend, [] { return Result<Unit>(Unit{}); }, {}, {.platform = fake_platform(reminder)}});
  auto app = std::move(builder.build(config::build_app_context(korvel::AssetTable{}))).value();
  app.start(on_run_event);
  auto handle = app.handle();

  EXPECT_EQ(reminder->shown.load(), 1);
  EXPECT_TRUE(sender_known_at_reminder);
  auto sender = backend->notification_sender();
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->first.app_id, "com.plovanti.client");
  EXPECT_EQ(sender->first.display_name, "plovanti Varn");
  auto icon = config::notification_icon_png();
  // The sender is registered with the app id, the display name and the bytes of the notification
  // icon, which must begin with the eight-byte PNG signature.
  EXPECT_EQ(sender->second, std::vector<std::uint8_t>(icon.begin(), icon.end()));
  ASSERT_GT(icon.size(), 8u);
  EXPECT_EQ(std::string(icon.begin(), icon.begin() + 8), "\x89PNG\r\n\x1a\n");
  // The URL-scheme registration stays the last step.
  auto calls = backend->calls();
  // Index of a call in the backend's record, or the record's size when the call is absent. The
  // second check therefore also proves the scheme registration happened.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("register_notification_sender com.plovanti.client"), at("register_url_schemes com.plovanti.client"));
  EXPECT_LT(at("register_url_schemes com.plovanti.client"), static_cast<std::ptrdiff_t>(calls.size()));
  EXPECT_TRUE(handle.try_state<api::ApiClient>());
  EXPECT_TRUE(handle.try_state<sensors::SensorChangeSender>());
  EXPECT_TRUE(handle.try_state<sensors::SensorManager>());
  EXPECT_EQ(backend->registered_schemes(), std::vector<std::string>{"plovanti-desktop"});
  auto tray = backend->tray("main-tray");
  ASSERT_TRUE(tray);
  // The signed-out picture, at tray size.
  EXPECT_EQ(tray->spec.icon, (*tray::decode_tray_pictures())->signed_out.image());
  EXPECT_EQ(tray->spec.icon->width, tray::kTrayPictureSide);
  EXPECT_EQ(tray->spec.tooltip, "plovanti Varn \xE2\x80\x94 sign in required");
  EXPECT_EQ(first_line_id(*backend), "sign-in");
  // The window is not there while setup runs; it follows a moment later.
  EXPECT_EQ(backend->window_count(), 0u);
  ASSERT_TRUE(pump_until(*backend, [&] { return backend->window("main") && backend->window("main")->visible; }));

  auto token_provider = handle.state<auth::TokenProvider>();
  // Signing in clears the reminder once and closes the framework's notifications once. That call
  // is recorded with nothing after its trailing space.
  token_provider->set_auth_state(true);
  ASSERT_TRUE(pump_until(*backend, [&] { return reminder->cleared.load() == 1; }));
  // The framework's own notifications (booking notices) are taken back with the reminder.
  const auto after_sign_in = backend->calls();
  EXPECT_EQ(std::count(after_sign_in.begin(), after_sign_in.end(), "close_notifications "), 1);
  // The menu, the picture and the tooltip are set one after another: wait for the last.
  ASSERT_TRUE(pump_until(*backend, [&] {
    return first_line_id(*backend) == "status" && backend->tray("main-tray")->spec.tooltip == "plovanti Varn";
  }));
  // Signing out brings back the sign-in menu but neither shows nor clears the reminder.
  token_provider->set_auth_state(false);
  ASSERT_TRUE(pump_until(*backend, [&] { return first_line_id(*backend) == "sign-in"; }));
  EXPECT_EQ(reminder->shown.load(), 1);  // never shown again in this run
  EXPECT_EQ(reminder->cleared.load(), 1);
  // A later sign-in takes back what the signed-out time left up, the booking notices too.
  token_provider->set_auth_state(true);
  // The second sign-in raises both the reminder clears and the close_notifications calls to 2.
  ASSERT_TRUE(pump_until(*backend, [&] { return reminder->cleared.load() == 2; }));
  const auto after_second = backend->calls();
  EXPECT_EQ(std::count(after_second.begin(), after_second.end(), "close_notifications "), 2);
  EXPECT_EQ(reminder->shown.load(), 1);
}
#endif

// Runs once with a working clear and once with a failing one; the step kinds are the same either
// way, so a failed clear does not stop the task. A change that stays signed out wakes the task but
// clears nothing. Each sign-in gives one Progress step with one clear, then Idle.
TEST(LoginPromptTest, TaskClearsAtEverySignInOnlyAndGoesOnWhenClearingFails) {
  for (bool fail_clear : {false, true}) {
    auto reminder = std::make_shared<login_prompt::testing::FakeReminder>();
    reminder->fail_clear = fail_clear;
    auto provider = std::make_unique<auth::TokenProvider>("device", false);
    base::Waker waker;
    login_prompt::LoginPromptTask task({reminder, {}}, provider->subscribe_auth_state(), waker);
    EXPECT_EQ(task.step().kind, base::Step::Kind::Idle);
    provider->set_auth_state(false);  // a change that stays signed out keeps it waiting
    // This step takes in the change; the next must find nothing and idle.
    task.step();
    EXPECT_EQ(task.step().kind, base::Step::Kind::Idle);
    EXPECT_EQ(reminder->cleared.load(), 0);
    // Sign-in, sign-out, sign-in: each sign-in clears, the sign-out does not.
    for (int round = 1; round <= 2; ++round) {
      provider->set_auth_state(true);
      // Progress marks the step that handled the sign-in; the following step finds nothing more to
      // do.
      EXPECT_EQ(task.step().kind, base::Step::Kind::Progress);
      EXPECT_EQ(task.step().kind, base::Step::Kind::Idle);
      EXPECT_EQ(reminder->cleared.load(), round);
      provider->set_auth_state(false);
      task.step();
      EXPECT_EQ(reminder->cleared.load(), round);
    }
  }
  // Once the provider is destroyed, the task's next step reports Finished, and nothing is cleared.
  auto reminder = std::make_shared<login_prompt::testing::FakeReminder>();
  auto provider = std::make_unique<auth::TokenProvider>("device", false);
  base::Waker waker;
  login_prompt::LoginPromptTask task({reminder, {}}, provider->subscribe_auth_state(), waker);
  provider.reset();
  EXPECT_EQ(task.step().kind, base::Step::Kind::Finished);
  EXPECT_EQ(reminder->cleared.load(), 0);
}

#ifndef _WIN32
// The desktop notification goes over the session bus to the (mock) notification daemon.
TEST(LoginPromptTest, DesktopNotificationCarriesTheTextsAndIsClosedAgain) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Skipped where no session bus can be reached.
  if (!bus) GTEST_SKIP() << "no session bus";
  // Asks the mock daemon for the recorded calls of one method and returns child 1 of each recorded
  // call, the argument tuple. The caller owns every returned variant and must unref it.
  auto mock_calls = [&](const char* method) {
    std::vector<GVariant*> out;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
        "GetMethodCalls", g_variant_new("(s)", method), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A failed query gives an empty list, so the count checks fail instead of crashing.
    if (!reply) return out;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* call = g_variant_get_child_value(calls, i);
      out.push_back(g_variant_get_child_value(call, 1));
      g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
    return out;
  };
  // How many calls the daemon recorded; the sanitizer build counts GLib's blocks, so let go.
  auto count_calls = [&](const char* method) {
    auto calls = mock_calls(method);
    for (auto* v : calls) g_variant_unref(v);
    return calls.size();
  };
  // Counts are compared as deltas, since the shared daemon may already hold calls from earlier
  // tests.
  auto before = count_calls("Notify");
  auto port = login_prompt::make_platform_reminder();
  ASSERT_TRUE(port->show());
  // Sent from the reminder's own thread: it reaches the daemon a moment later.
  std::vector<GVariant*> notes;
  // Polls up to 200 times at 25 ms, about five seconds, releasing the previous batch each round.
  for (int i = 0; i < 200; ++i) {
    for (auto* v : notes) g_variant_unref(v);
    notes = mock_calls("Notify");
    if (notes.size() > before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(notes.size(), before + 1);
  GVariant* args = notes.back();
  // Notify arguments follow the freedesktop order, with the summary at index 3, the body at 4 and
  // the actions at 5. A value may arrive wrapped in a variant and is unwrapped before reading.
  auto text_at = [&](gsize i) {
    GVariant* inner = g_variant_get_child_value(args, i);
    GVariant* v = g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(inner)
                                                                      : g_variant_ref(inner);
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(inner);
    return s;
  };
  EXPECT_EQ(text_at(3), "Pending to log in");
  EXPECT_EQ(text_at(4), "Click this notification to open the application.");
  GVariant* actions_inner = g_variant_get_child_value(args, 5);
  GVariant* actions = g_variant_is_of_type(actions_inner, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(actions_inner)
                                                                                  : g_variant_ref(actions_inner);
  // Actions come as key and label pairs: one dismiss action.
  ASSERT_EQ(g_variant_n_children(actions), 2u);
  gsize len = 0;
  // Only the array is freed with g_free, because its strings point into the variant, which is
  // unreffed afterwards.
  const gchar** strs = g_variant_get_strv(actions, &len);
  EXPECT_STREQ(strs[0], "dismiss");
  EXPECT_STREQ(strs[1], "Dismiss");
  g_free(strs);
  g_variant_unref(actions);
  g_variant_unref(actions_inner);
  for (auto* v : notes) g_variant_unref(v);

  auto closes_before = count_calls("CloseNotification");
  // The first clear closes the shown notification; the second finds nothing and sends no close.
  ASSERT_TRUE(port->clear({}));
  EXPECT_EQ(count_calls("CloseNotification"), closes_before + 1);
  ASSERT_TRUE(port->clear({}));  // nothing left to close
  EXPECT_EQ(count_calls("CloseNotification"), closes_before + 1);
  g_object_unref(bus);
}
#endif

}  // namespace
}  // namespace varn
