// Linux: the Secret Service (the desktop keyring) through libsecret, as one password item with
// the attributes service and account.
#include "auth/platform/platform.hpp"

#include "base/runtime/thread_body.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace varn::auth {

using base::err;
using base::Result;
using base::Unit;

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kLockedText = "the keyring is locked";

const SecretSchema* schema() {
  static const SecretSchema s = {"org.plovanti.Varn.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct Failure {
  std::string text;
  bool service_gone = false;
};

// libsecret keeps one connection to the service, with its unique bus name and session, for the
// whole process. After the keyring daemon restarts, every call goes to the old name or names the
// old session, and fails for ever unless that connection is dropped.
Failure take_error(GError* error) {
  Failure out{error && error->message ? error->message : "unknown Secret Service error"};
  if (error) {
    out.service_gone = error->domain == G_DBUS_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
                       g_error_matches(error, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR);
    g_error_free(error);
  }
  return out;
}

// Runs `call` once more on a fresh connection when the first failed because the service went away.
template <typename Call>
auto with_reconnect(Call call) -> decltype(call()) {
  auto first = call();
  if (first || !first.error().service_gone) return first;
  secret_service_disconnect();
  return call();
}

template <typename T>
Result<T> plain(Result<T, Failure> r) {
  if (!r) return err(std::move(r.error().text));
  return std::move(r).value();
}

struct Attributes {
  Attributes(const std::string& service, const std::string& account)
      : table(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

struct Items {
  ~Items() { g_list_free_full(list, g_object_unref); }
  GList* list = nullptr;
};

// Listens for the service's own signals on a thread and main context of its own, so it works
// whatever loop the program runs. A restarted service keeps the well-known name, and the
// subscription follows it.
class UnlockWatch {
 public:
  explicit UnlockWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { base::run_thread_body("keyring unlock watch", [this] { run(); }); });
    std::unique_lock lock(mutex_);
    started_cv_.wait(lock, [this] { return started_; });
  }
  ~UnlockWatch() {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  UnlockWatch(const UnlockWatch&) = delete;
  UnlockWatch& operator=(const UnlockWatch&) = delete;

 private:
  void run() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    guint collections = 0, properties = 0;
    if (bus) {
      // A collection locked or unlocked, by the service's own signal and by the properties' one.
      collections = g_dbus_connection_signal_subscribe(bus, kBusName, "org.freedesktop.Secret.Service",
                                                       "CollectionChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &UnlockWatch::on_signal, this, nullptr);
      properties = g_dbus_connection_signal_subscribe(bus, kBusName, "org.freedesktop.DBus.Properties",
                                                      "PropertiesChanged", nullptr, "org.freedesktop.Secret.Collection",
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &UnlockWatch::on_signal, this, nullptr);
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    started_cv_.notify_all();
    g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_signal_unsubscribe(bus, collections);
      g_dbus_connection_signal_unsubscribe(bus, properties);
      g_object_unref(bus);
    }
    // Callbacks already queued for this context are dropped with it.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self) {
    static_cast<UnlockWatch*>(self)->changed_();
  }

  std::function<void()> changed_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started_cv_;
  bool started_ = false;
};

// Unlock(objects) and, when the service asks for one, its prompt, on a main context of this
// thread's own. The wait ends with the prompt's answer, or when the service that owns it leaves
// the bus or the bus itself goes: a prompt whose service is gone counts as dismissed.
Result<bool, Failure> prompt_unlock(const std::vector<std::string>& paths) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return base::Err{take_error(error)};
  struct Wait {
    GMainContext* context = g_main_context_new();
    bool done = false;
    bool dismissed = true;
    ~Wait() { g_main_context_unref(context); }
  } wait;
  g_main_context_push_thread_default(wait.context);
  const auto finish = [&](Result<bool, Failure> out) {
    g_main_context_pop_thread_default(wait.context);
    g_object_unref(bus);
    return out;
  };

  // The unique name now behind the well-known one: a daemon started later is not the one asked.
  GVariant* owner_reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owner_reply) return finish(base::Err{take_error(error)});
  const char* owner_name = nullptr;
  g_variant_get(owner_reply, "(&s)", &owner_name);
  const std::string owner = owner_name;
  g_variant_unref(owner_reply);

  std::vector<const char*> objects;
  for (const auto& p : paths) objects.push_back(p.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, owner.c_str(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Unlock",
      g_variant_new("(@ao)", g_variant_new_objv(objects.data(), static_cast<gssize>(objects.size()))),
      G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
  if (!reply) return finish(base::Err{take_error(error)});
  GVariant* unlocked = nullptr;
  const char* prompt_path = nullptr;
  g_variant_get(reply, "(@ao&o)", &unlocked, &prompt_path);
  const bool some = g_variant_n_children(unlocked) > 0;
  const std::string prompt = prompt_path;
  g_variant_unref(unlocked);
  g_variant_unref(reply);
  if (prompt == "/") return finish(some);

  const auto on_completed = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
    auto* w = static_cast<Wait*>(data);
    gboolean dismissed = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
      g_variant_get(parameters, "(bv)", &dismissed, nullptr);
    w->dismissed = dismissed;
    w->done = true;
  };
  const auto on_gone = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          gpointer data) { static_cast<Wait*>(data)->done = true; };
  const guint completed = g_dbus_connection_signal_subscribe(bus, owner.c_str(), "org.freedesktop.Secret.Prompt",
                                                             "Completed", prompt.c_str(), nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, on_completed, &wait, nullptr);
  // The owner's name lost (arg0 is the unique name itself).
  const guint vanished = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                            "NameOwnerChanged", "/org/freedesktop/DBus", owner.c_str(),
                                                            G_DBUS_SIGNAL_FLAGS_NONE, on_gone, &wait, nullptr);
  // A bus that closes sends no signal to this context: looked at each second.
  struct Closed {
    GDBusConnection* bus;
    Wait* wait;
  } closed_check{bus, &wait};
  GSource* tick = g_timeout_source_new_seconds(1);
  g_source_set_callback(
      tick,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Closed*>(data);
        if (g_dbus_connection_is_closed(c->bus)) c->wait->done = true;
        return G_SOURCE_CONTINUE;
      },
      &closed_check, nullptr);
  g_source_attach(tick, wait.context);

  Result<bool, Failure> out = false;
  GVariant* prompted = g_dbus_connection_call_sync(bus, owner.c_str(), prompt.c_str(), "org.freedesktop.Secret.Prompt",
                                                   "Prompt", g_variant_new("(s)", ""), nullptr,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
  if (prompted) {
    g_variant_unref(prompted);
    // The owner may have left between Unlock and now, before the subscription saw it.
    GVariant* has = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", owner.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean present = TRUE;
    if (has) {
      g_variant_get(has, "(b)", &present);
      g_variant_unref(has);
    }
    if (!present || g_dbus_connection_is_closed(bus)) wait.done = true;
    while (!wait.done) g_main_context_iteration(wait.context, TRUE);
    out = !wait.dismissed;
  } else {
    // A prompt that cannot be shown (no prompter) or a service gone meanwhile: as dismissed.
    g_error_free(error);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  g_dbus_connection_signal_unsubscribe(bus, completed);
  g_dbus_connection_signal_unsubscribe(bus, vanished);
  // Callbacks already queued for this context go with it.
  while (g_main_context_iteration(wait.context, FALSE)) {
  }
  return finish(std::move(out));
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  // Searches without unlocking: a locked keyring never shows a prompt here.
  Result<std::optional<std::string>> load() override {
    return plain(with_reconnect([this]() -> Result<std::optional<std::string>, Failure> {
      Items items;
      if (auto found = search(SECRET_SEARCH_LOAD_SECRETS, items); !found) return base::Err{std::move(found).error()};
      bool locked = false;
      for (GList* l = items.list; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
          locked = true;
          continue;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value) continue;
        const gchar* text = secret_value_get_text(value);
        std::optional<std::string> out;
        if (text) out = std::string(text);
        secret_value_unref(value);
        if (out) return out;
        return base::Err{Failure{"the stored secret is not text"}};
      }
      if (locked) return base::Err{Failure{kLockedText}};
      return std::optional<std::string>();
    }));
  }

  Result<Presence> presence() override {
    return plain(with_reconnect([this]() -> Result<Presence, Failure> {
      Items items;
      if (auto found = search(SECRET_SEARCH_ALL, items); !found) return base::Err{std::move(found).error()};
      if (!items.list) return Presence::None;
      for (GList* l = items.list; l; l = l->next)
        if (!secret_item_get_locked(static_cast<SecretItem*>(l->data))) return Presence::Stored;
      return Presence::Locked;
    }));
  }

  // The prompt is driven here rather than by libsecret: its own prompt call never returns when a
  // prompt ends dismissed without an error (the daemon gone, no prompter), and its sync caller
  // then waits for ever.
  Result<bool> unlock() override {
    return plain(with_reconnect([this]() -> Result<bool, Failure> {
      Items items;
      if (auto found = search(SECRET_SEARCH_ALL, items); !found) return base::Err{std::move(found).error()};
      std::vector<std::string> paths;
      for (GList* l = items.list; l; l = l->next)
        if (secret_item_get_locked(static_cast<SecretItem*>(l->data)))
          paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
      if (paths.empty()) return true;
      return prompt_unlock(paths);
    }));
  }

  std::shared_ptr<void> watch_unlock(std::function<void()> changed) override {
    return std::make_shared<UnlockWatch>(std::move(changed));
  }

  Result<Unit> save(const std::string& value) override {
    return plain(with_reconnect([&]() -> Result<Unit, Failure> {
      GError* error = nullptr;
      const std::string label = service_ + " " + account_;
      const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                     nullptr, &error, "service", service_.c_str(), "account",
                                                     account_.c_str(), nullptr);
      if (!ok || error) return base::Err{take_error(error)};
      return Unit{};
    }));
  }

  Result<Unit> remove() override {
    return plain(with_reconnect([this]() -> Result<Unit, Failure> {
      GError* error = nullptr;
      secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", account_.c_str(),
                                 nullptr);
      // A missing item is no error: clear reports FALSE without setting one.
      if (error) return base::Err{take_error(error)};
      return Unit{};
    }));
  }

 private:
  Result<Unit, Failure> search(SecretSearchFlags flags, Items& out) const {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return base::Err{take_error(error)};
    const Attributes attributes(service_, account_);
    out.list = secret_service_search_sync(service, schema(), attributes.table, flags, nullptr, &error);
    g_object_unref(service);
    if (error) return base::Err{take_error(error)};
    return Unit{};
  }

  std::string service_;
  std::string account_;
};

}  // namespace

Result<std::shared_ptr<CredentialStore>> make_platform_credential_store(const std::string& service,
                                                                        const std::string& account) {
  if (service.empty() || account.empty()) return err("service and account must not be empty");
  return std::shared_ptr<CredentialStore>(std::make_shared<SecretServiceStore>(service, account));
}

}  // namespace varn::auth
