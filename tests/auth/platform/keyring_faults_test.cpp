// The Secret Service adapter against a real keyring daemon that is locked, unlocked elsewhere,
// killed and started again. Each case has a bus and a daemon of its own (no activation, so no
// prompter either: an unlock prompt fails as a dismissed one does), apart from the session's.
#include "auth/fake_credential_store.hpp"
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace varn::auth {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "fault-pass";
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";

// Starts `argv` with stdin from `input` and stdout into a pipe; returns the pid and the pipe's end.
pid_t spawn_with(const std::vector<std::string>& argv, const std::string& input, int* out_fd) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  if (out_fd) {
    *out_fd = out[0];
  } else {
    close(out[0]);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

GVariant* call(const char* path, const char* iface, const char* method, GVariant* args, GError** error) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (!bus) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, error);
  g_object_unref(bus);
  return reply;
}

bool call_ok(const char* path, const char* iface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = call(path, iface, method, args, &error);
  if (error) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

bool service_up() {
  GError* error = nullptr;
  GVariant* reply = call("/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping", nullptr, &error);
  if (error) g_error_free(error);
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// One bus per test process: the process's shared connection to it stays for the whole run.
class KeyringFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::random_device rd;
    home_ = std::filesystem::temp_directory_path() / ("varn-keyring-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    // Everything the daemon keeps or looks up lives here, never in the session's folders.
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    unsetenv("GNOME_KEYRING_CONTROL");
    const auto config = home_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << home_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    int fd = -1;
    bus_ = spawn_with({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, "", &fd);
    if (bus_ <= 0) return;
    std::string address;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') address += c;
    close(fd);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The bus ends before the process does; that must not end the process.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
  }
  static void TearDownTestSuite() {
    stop(bus_);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void SetUp() override {
    ASSERT_GT(bus_, 0) << "no private bus";
    start_daemon();
    auto made = make_platform_credential_store("plovanti-varn-test", kCredentialAccount);
    ASSERT_TRUE(made) << made.error();
    store_ = *made;
  }
  void TearDown() override {
    store_.reset();
    stop(daemon_);
  }

  void start_daemon() {
    daemon_ = spawn_with({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}, kPassword,
                         nullptr);
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(wait_until(service_up, 10s)) << "the keyring daemon did not come up";
    // The login collection exists and is unlocked once the daemon answers for it.
    ASSERT_TRUE(wait_until(
        [] {
          GError* error = nullptr;
          GVariant* r = call(kCollection, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), &error);
          if (error) g_error_free(error);
          if (r) g_variant_unref(r);
          return r != nullptr;
        },
        10s));
  }

  void lock() {
    const char* paths[] = {kCollection};
    ASSERT_TRUE(call_ok("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                        g_variant_new("(@ao)", g_variant_new_objv(paths, 1))));
  }

  // As the desktop does at login, without a prompt: the daemon's own interface.
  void unlock_elsewhere() {
    GError* error = nullptr;
    GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), &error);
    ASSERT_TRUE(opened) << error->message;
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1), "text/plain");
    EXPECT_TRUE(call_ok("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                        "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kCollection, secret)));
    g_variant_unref(output);
    g_variant_unref(opened);
  }

  static inline std::filesystem::path home_;
  static inline pid_t bus_ = -1;
  pid_t daemon_ = -1;
  std::shared_ptr<CredentialStore> store_;
};

// Locked before anyone asks, on the fake and on the real service alike: the token is there but
// unreadable, no call waits for a prompt, a prompt that cannot be shown leaves it so, a save is
// refused ("Cannot create an item in a locked collection") and keeps the token before it, and an
// unlock made elsewhere is announced.
enum class Store { Fake, SecretService };

class LockedStore : public KeyringFaults, public ::testing::WithParamInterface<Store> {
 protected:
  void SetUp() override {
    if (GetParam() == Store::SecretService) return KeyringFaults::SetUp();
    fake_ = std::make_shared<testing::FakeCredentialStore>();
    store_ = fake_;
  }
  void lock_store() {
    if (fake_) {
      fake_->locked = true;
    } else {
      lock();
    }
  }
  void unlock_store_elsewhere() {
    if (fake_) {
      fake_->unlock_now();
    } else {
      unlock_elsewhere();
    }
  }
  std::shared_ptr<testing::FakeCredentialStore> fake_;
};

TEST_P(LockedStore, ALockedStoreIsLockedNotEmptyAndTakesNothingUntilUnlocked) {
  ASSERT_TRUE(store_->save("rt-locked"));
  lock_store();
  const auto started = std::chrono::steady_clock::now();
  const struct {
    const char* what;
    std::function<void()> check;
  } rows[] = {
      {"presence", [&] { EXPECT_EQ(store_->presence().value(), Presence::Locked); }},
      {"load",
       [&] {
         auto loaded = store_->load();
         ASSERT_FALSE(loaded) << "a locked keyring read as " << (loaded->has_value() ? **loaded : "nothing stored");
         EXPECT_EQ(loaded.error(), "the keyring is locked");
       }},
      {"save",
       [&] {
         auto saved = store_->save("rt-while-locked");
         ASSERT_FALSE(saved) << "a locked collection took a new item";
         EXPECT_NE(saved.error().find("locked"), std::string::npos) << saved.error();
       }},
      {"unlock prompt",
       [&] {
         auto unlocked = store_->unlock();  // the prompt fails here, as a dismissed one does
         EXPECT_FALSE(unlocked && *unlocked);
         EXPECT_EQ(store_->presence().value(), Presence::Locked) << "the token stays";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.check();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "waited on the keyring";

  std::atomic<int> changes{0};
  auto watch = store_->watch_unlock([&] { ++changes; });
  ASSERT_TRUE(watch);
  unlock_store_elsewhere();
  EXPECT_TRUE(wait_until([&] { return changes.load() > 0; }, 5s)) << "no word of the unlock";
  EXPECT_EQ(store_->presence().value(), Presence::Stored);
  EXPECT_EQ(store_->load().value(), "rt-locked") << "the refused save changed nothing";
  EXPECT_TRUE(store_->remove());
}

INSTANTIATE_TEST_SUITE_P(Stores, LockedStore, ::testing::Values(Store::Fake, Store::SecretService),
                         [](const auto& info) { return info.param == Store::Fake ? "Fake" : "SecretService"; });

// A keyring daemon that dies and starts again (a password manager restarting does the same):
// every operation reaches the new one, on the first try.
TEST_F(KeyringFaults, ARestartedServiceIsReachedAgain) {
  ASSERT_TRUE(store_->save("rt-before"));
  ASSERT_EQ(store_->load().value(), "rt-before");
  std::atomic<int> changes{0};
  auto watch = store_->watch_unlock([&] { ++changes; });

  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart);
    stop(daemon_);
    start_daemon();
    auto loaded = store_->load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, restart == 0 ? "rt-before" : "rt-after");
    ASSERT_TRUE(store_->save("rt-after"));
    EXPECT_EQ(store_->presence().value(), Presence::Stored);
  }
  stop(daemon_);
  start_daemon();
  EXPECT_TRUE(store_->remove());
  EXPECT_FALSE(store_->load().value());
  // The watch follows the new daemon too.
  lock();
  changes = 0;
  unlock_elsewhere();
  EXPECT_TRUE(wait_until([&] { return changes.load() > 0; }, 5s));
}

// A prompter that takes every prompt and never answers: the prompt stays open, as one on screen.
class SilentPrompter {
 public:
  SilentPrompter() {
    context_ = g_main_context_new();
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.gnome.keyring.internal.Prompter'>"
          "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
          "<method name='PerformPrompt'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='a{sv}' direction='in'/><arg type='s' direction='in'/></method>"
          "<method name='StopPrompting'><arg type='o' direction='in'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer self) {
            if (std::strcmp(method, "BeginPrompting") == 0) ++static_cast<SilentPrompter*>(self)->begun;
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      const guint object = g_dbus_connection_register_object(bus, "/org/gnome/keyring/Prompter", node->interfaces[0],
                                                             &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 0u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      ready = true;
      while (!quit) g_main_context_iteration(context_, TRUE);
      g_dbus_connection_unregister_object(bus, object);
      g_dbus_node_info_unref(node);
      g_object_unref(bus);
      g_main_context_pop_thread_default(context_);
    });
    wait_until([this] { return ready.load(); }, 5s);
  }
  ~SilentPrompter() {
    quit = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }
  std::atomic<int> begun{0};

 private:
  GMainContext* context_;
  std::thread thread_;
  std::atomic<bool> ready{false}, quit{false};
};

// The daemon dies while its unlock prompt is open: the unlock ends as a dismissed one, the thread
// asking is free again, and the restarted daemon is read at once.
TEST_F(KeyringFaults, AnOpenPromptEndsWhenTheDaemonDies) {
  SilentPrompter prompter;
  ASSERT_TRUE(store_->save("rt-prompted"));
  lock();
  struct Outcome {
    std::atomic<bool> done{false};
    bool unlocked = true;
  };
  auto outcome = std::make_shared<Outcome>();
  // Detached: a hang must fail the test, not stop it.
  std::thread([store = store_, outcome] {
    auto unlocked = store->unlock();
    outcome->unlocked = unlocked && *unlocked;
    outcome->done = true;
  }).detach();
  ASSERT_TRUE(wait_until([&] { return prompter.begun.load() > 0; }, 10s)) << "the prompt was never shown";
  EXPECT_FALSE(outcome->done.load()) << "the unlock ended while its prompt was open";
  stop(daemon_);
  EXPECT_TRUE(wait_until([&] { return outcome->done.load(); }, 10s)) << "the unlock waits for a daemon that is gone";
  if (outcome->done) {
    EXPECT_FALSE(outcome->unlocked);
  }
  start_daemon();
  auto loaded = store_->load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, "rt-prompted");
  EXPECT_TRUE(store_->remove());
}

}  // namespace
}  // namespace varn::auth
