#include "gtk/single_instance.hpp"

#include "gtk/gtk_util.hpp"

#include "base/logging/log.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace korvel::gtk {

// What the bus's filter, on GDBus's own thread, shares with the loop: the senders of the
// command lines let through, in the order the loop will see them.
struct SingleInstance::Gate {
  std::string object_path;
  std::mutex mutex;
  std::deque<std::string> senders;
};

namespace {

constexpr const char* kInstanceLogTarget = "korvel::gtk::single_instance";

using Clock = std::chrono::steady_clock;

// Where GApplication keeps its object: the id with "." as "/" and "-" as "_".
std::string object_path_of(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (auto& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
}

GVariant* ask_the_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type, int timeout_ms,
                      GError** error) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                     nullptr, error);
}

// The unique name that owns `name`, empty when nobody does.
std::string owner_of(GDBusConnection* bus, const std::string& name, int timeout_ms) {
  GVariant* reply = ask_the_bus(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)", timeout_ms, nullptr);
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner ? owner : "";
  g_variant_unref(reply);
  return out;
}

std::string pid_of(GDBusConnection* bus, const std::string& unique_name, int timeout_ms) {
  GVariant* reply = ask_the_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", unique_name.c_str()), "(u)",
                                timeout_ms, nullptr);
  if (!reply) return "pid unknown";
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return "pid " + std::to_string(pid);
}

// Cancels `cancellable` once `deadline` passes, for the calls GLib makes with a time limit of
// its own (the registration's question to a running instance waits 25 s).
class CancelAt {
 public:
  CancelAt(GCancellable* cancellable, Clock::time_point deadline)
      : thread_([this, cancellable, deadline] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_until(lock, deadline, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~CancelAt() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Delivery {
  bool sent = false;
  bool gone = false;  // the owner went away meanwhile; the name may be free now
  std::string error;
};

Delivery deliver(GDBusConnection* bus, const std::string& owner, const std::string& who, const std::string& identifier,
                 const std::vector<std::string>& args, const std::string& cwd, Clock::time_point deadline) {
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("aay"));
  for (const auto& a : args) g_variant_builder_add_value(&argv, g_variant_new_bytestring(a.c_str()));
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&platform, "{sv}", "cwd", g_variant_new_bytestring(cwd.c_str()));
  // To the owner we found, so the pid we name is the one that answers (or does not).
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, owner.c_str(), object_path_of(identifier).c_str(), "org.gtk.Application", "CommandLine",
      g_variant_new("(oaaya{sv})", "/org/gtk/Application/CommandLine", &argv, &platform), G_VARIANT_TYPE("(i)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, remaining_ms(deadline), nullptr, &error);
  Delivery out;
  if (!reply) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      g_error_free(error);
      out.error = "the running instance (" + who + ") does not answer";
      return out;
    }
    out.gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    const bool refused = g_dbus_error_is_remote_error(error) && !out.gone;
    out.error = (refused ? "the running instance (" + who + ") refused the command line: "
                         : "cannot reach the running instance (" + who + "): ") +
                take_error(error);
    return out;
  }
  gint status = 0;
  g_variant_get(reply, "(i)", &status);
  g_variant_unref(reply);
  if (status != 0) {
    out.error = "the running instance (" + who + ") did not take the arguments (status " + std::to_string(status) + ")";
    return out;
  }
  out.sent = true;
  return out;
}

std::string current_dir() {
  gchar* cwd = g_get_current_dir();
  std::string out = cwd;
  g_free(cwd);
  return out;
}

// What a command line holds, for the log: a link's scheme and length, never the rest of it.
std::string describe(const std::vector<std::string>& args) {
  if (args.size() == 2) {
    if (gchar* scheme = g_uri_parse_scheme(args[1].c_str())) {
      std::string out = std::string("a ") + scheme + ": link of " + std::to_string(args[1].size()) + " characters";
      g_free(scheme);
      return out;
    }
  }
  const std::size_t n = args.empty() ? 0 : args.size() - 1;
  return n == 1 ? "1 argument" : std::to_string(n) + " arguments";
}

// Logs `text` with the pid of the bus name `sender` put in front, once the bus has told it; the
// answer comes on the calling thread's context.
void log_with_pid_of(GDBusConnection* bus, const std::string& sender, base::log::Level level, std::string text) {
  struct Pending {
    base::log::Level level;
    std::string sender, text;
  };
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        std::string who = "bus name " + p->sender;
        if (reply) {
          guint32 pid = 0;
          g_variant_get(reply, "(u)", &pid);
          g_variant_unref(reply);
          who = "pid " + std::to_string(pid);
        }
        base::log::write(p->level, kInstanceLogTarget, who + " " + p->text);
      },
      new Pending{level, sender, std::move(text)});
}

// On GDBus's thread, before the loop sees a message: a command line too large is answered with
// an error here and never copied out of the message; the others' senders are noted in order.
GDBusMessage* filter_hand_overs(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto& gate = **static_cast<std::shared_ptr<SingleInstance::Gate>*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_member(message), "CommandLine") != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.gtk.Application") != 0 ||
      gate.object_path != (g_dbus_message_get_path(message) ? g_dbus_message_get_path(message) : ""))
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  const char* sender = g_dbus_message_get_sender(message);
  const std::string from = sender ? sender : "";
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(oaaya{sv})"))) return message;  // GApplication says no
  GVariant* argv = g_variant_get_child_value(body, 1);
  const gsize bytes = g_variant_get_size(argv);
  g_variant_unref(argv);
  if (bytes <= SingleInstance::kMaxHandOverBytes) {
    std::lock_guard lock(gate.mutex);
    gate.senders.push_back(from);
    return message;
  }
  // The pid is asked before the refusal goes out: the bus handles our messages in order, so it
  // answers while the sender still waits, however soon the sender ends once refused. The call is
  // asynchronous (this thread must not wait on the bus) and its answer is logged on this thread.
  log_with_pid_of(bus, from, base::log::Level::Warn,
                  "handed over a command line of " + std::to_string(bytes) + " bytes; refused, more than 1 MiB");
  GDBusMessage* refusal = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.LimitsExceeded",
                                                          "the command line is larger than 1 MiB");
  g_dbus_connection_send_message(bus, refusal, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(refusal);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

Result<Unit> hand_over(const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::milliseconds answer_limit) {
  const auto deadline = Clock::now() + answer_limit;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return err("no session bus: " + take_error(error));
  const std::string owner = owner_of(bus, identifier, remaining_ms(deadline));
  Delivery d;
  if (owner.empty())
    d.error = "no running instance";
  else
    d = deliver(bus, owner, pid_of(bus, owner, remaining_ms(deadline)), identifier, args, cwd, deadline);
  g_object_unref(bus);
  if (!d.sent) return err(d.error);
  return Unit{};
}

SingleInstance::SingleInstance(std::chrono::milliseconds answer_limit) : answer_limit_(answer_limit) {}

SingleInstance::~SingleInstance() {
  stop_watching();
  if (app_) {
    // The filter's data goes with its destroy notice, once GDBus's thread is done with it.
    if (filter_)
      if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) g_dbus_connection_remove_filter(bus, filter_);
    g_object_unref(app_);
  }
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
  const auto deadline = Clock::now() + answer_limit_;
  // Without a bus GApplication quietly runs every launch in full; that is no single instance.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return err("single instance: no session bus: " + take_error(error));
  struct Unref {
    GDBusConnection* bus;
    ~Unref() { g_object_unref(bus); }
  } unref{bus};
  const std::string cwd = current_dir();
  // Twice at most: a running instance that ends between our finding it and our call leaves the
  // name free for us.
  for (int attempt = 0;; ++attempt) {
    // An owner is asked directly, with our limit: registering would first ask it to describe
    // itself, and wait far longer for one that never answers.
    if (const std::string owner = owner_of(bus, identifier, remaining_ms(deadline)); !owner.empty()) {
      const std::string who = pid_of(bus, owner, remaining_ms(deadline));
      Delivery d = deliver(bus, owner, who, identifier, args, cwd, deadline);
      if (d.sent) {
        base::log::info(kInstanceLogTarget, "handed the command line to the running instance ({})", who);
        return false;
      }
      if (!d.gone || attempt > 0) return err("single instance: " + d.error);
      continue;
    }
    GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    gulong signal = g_signal_connect(app, "command-line", G_CALLBACK(&SingleInstance::on_command_line), this);
    GCancellable* cancellable = g_cancellable_new();
    bool registered = false;
    {
      CancelAt limit(cancellable, deadline);
      registered = g_application_register(app, cancellable, &error);
    }
    const bool timed_out = g_cancellable_is_cancelled(cancellable);
    g_object_unref(cancellable);
    if (registered && !g_application_get_is_remote(app)) {
      auto gate = std::make_shared<Gate>();
      gate->object_path = object_path_of(identifier);
      if (GDBusConnection* own = g_application_get_dbus_connection(app))
        filter_ = g_dbus_connection_add_filter(own, &filter_hand_overs, new std::shared_ptr<Gate>(gate),
                                               [](gpointer p) { delete static_cast<std::shared_ptr<Gate>*>(p); });
      gate_ = std::move(gate);
      app_ = app;
      signal_ = signal;
      handler_ = std::move(handler);
      return true;
    }
    g_object_unref(app);
    std::string text = registered ? "another launch took the name meanwhile" : take_error(error);
    error = nullptr;
    if (timed_out) {
      const std::string owner = owner_of(bus, identifier, 1000);
      return err("single instance: the running instance (" +
                 (owner.empty() ? "pid unknown" : pid_of(bus, owner, 1000)) + ") does not answer");
    }
    // Someone took the name between our look and our registration: hand over to them.
    if (attempt == 0) continue;
    return err("single instance: cannot register on the session bus: " + text);
  }
}

int SingleInstance::on_command_line(GApplication* app, GApplicationCommandLine* line, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  std::string sender;
  if (self->gate_) {
    std::lock_guard lock(self->gate_->mutex);
    if (!self->gate_->senders.empty()) {
      sender = std::move(self->gate_->senders.front());
      self->gate_->senders.pop_front();
    }
  }
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (bus && !sender.empty()) log_with_pid_of(bus, sender, base::log::Level::Info, "handed over " + describe(args));
  // The handler only queues the work: the answer, and with it the second launch's exit, goes
  // back as soon as this returns.
  if (self->handler_) self->handler_(std::move(args), cwd ? cwd : "");
  return 0;
}

}  // namespace korvel::gtk
