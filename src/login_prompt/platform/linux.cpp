// The reminder as a freedesktop notification on the session bus: critical urgency keeps it up
// until the user dismisses it, like a reminder toast. The calls go out from a thread of the
// reminder's own, in order: a notification server that never answers holds up neither start-up
// nor the event loop, only this thread, and each call ends at its timeout.
#include "login_prompt/login_prompt.hpp"

#include "base/logging/log.hpp"
#include "base/runtime/thread_body.hpp"
#include "config/identity.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varn::login_prompt {

using base::err;
using base::Result;
using base::Unit;

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// Runs jobs one after another on its own thread, started with the first job.
class CallQueue {
 public:
  CallQueue() = default;
  ~CallQueue() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (!thread_.joinable()) thread_ = std::thread([this] { base::run_thread_body("reminder", [this] { run(); }); });
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// The program's icon as the notification server reads it: its name once the icon theme has it
// (installed; the sizes the package installs), else the carried picture from a private folder of
// the runtime folder, kept while the reminder lives.
class ReminderIcon {
 public:
  ReminderIcon() = default;
  ReminderIcon(const ReminderIcon&) = delete;
  ReminderIcon& operator=(const ReminderIcon&) = delete;
  ~ReminderIcon() {
    if (folder_.empty()) return;
    (void)g_remove((folder_ + "/icon.png").c_str());
    (void)g_rmdir(folder_.c_str());
  }

  // The notification's app_icon; empty when neither can be had.
  const std::string& get() {
    if (icon_.empty() && installed_name().empty()) write_picture();
    return icon_;
  }

 private:
  const std::string& installed_name() {
    std::vector<std::string> dirs{g_get_user_data_dir()};
    for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) dirs.emplace_back(*d);
    for (const auto& dir : dirs)
      for (const char* size : {"256x256", "128x128", "32x32"}) {
        gchar* file = g_build_filename(dir.c_str(), "icons", "hicolor", size, "apps", nullptr);
        std::string path = std::string(file) + "/" + kAppId + ".png";
        g_free(file);
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return icon_ = kAppId;
      }
    return icon_;
  }

  bool write_picture() {
    const auto png = config::notification_icon_png();
    if (png.empty()) return false;
    gchar* folder = g_build_filename(g_get_user_runtime_dir(), "plovanti-varn-reminder-XXXXXX", nullptr);
    const bool made = g_mkdtemp_full(folder, 0700) != nullptr;
    if (made) folder_ = folder;
    g_free(folder);
    if (!made) return false;
    std::string file = folder_ + "/icon.png";
    if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()), static_cast<gssize>(png.size()),
                             nullptr))
      return false;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri) icon_ = uri;
    g_free(uri);
    return uri != nullptr;
  }

  std::string icon_;
  std::string folder_;
};

class DesktopNotificationReminder : public ReminderPort {
 public:
  // Answers at once; a failure of the call itself is logged when it comes.
  Result<Unit> show() override {
    calls_.post([this] {
      if (auto r = notify(); !r) base::log::warn(kLogTarget, "{}{}", kShowFailedText, r.error());
    });
    return Unit{};
  }

  // The server closes by id only, so each sender closes what it showed: first the reminder, then
  // the framework's notifications; a failure of one does not keep the other up. Waits for the
  // reminder's close, behind its show, so it is called off the event loop.
  Result<Unit> clear(const CloseAppNotifications& close_others) override {
    std::promise<Result<Unit>> closed;
    auto reminder_closed = closed.get_future();
    calls_.post([this, &closed] { closed.set_value(close_reminder()); });
    auto reminder = reminder_closed.get();
    auto others = close_others ? close_others() : Result<Unit>(Unit{});
    return reminder ? others : reminder;
  }

 private:
  Result<Unit> notify() {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDismissArguments);
    g_variant_builder_add(&actions, "s", kDismissLabel);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
    auto reply = call(
        "Notify",
        g_variant_new("(susssasa{sv}i)", kSenderName, 0u, icon_.get().c_str(), kTitle, kBody, &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"));
    if (!reply) return err(reply.error());
    std::uint32_t id = 0;
    g_variant_get(*reply, "(u)", &id);
    g_variant_unref(*reply);
    shown_ = id;
    return Unit{};
  }

  Result<Unit> close_reminder() {
    auto id = std::exchange(shown_, std::nullopt);
    if (!id) return Unit{};
    auto reply = call("CloseNotification", g_variant_new("(u)", *id), nullptr);
    if (!reply) return err(reply.error());
    g_variant_unref(*reply);
    return Unit{};
  }

  // Consumes `args`.
  static Result<GVariant*> call(const char* method, GVariant* args, const GVariantType* reply_type) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_variant_unref(g_variant_ref_sink(args));
      return err(take_error(error));
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kPath, kBusName, method, args, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return err(take_error(error));
    return reply;
  }

  std::optional<std::uint32_t> shown_;  // only on the calls' thread
  ReminderIcon icon_;                   // only on the calls' thread
  CallQueue calls_;                     // last: its thread ends before the rest goes
};

}  // namespace

std::shared_ptr<ReminderPort> make_platform_reminder() { return std::make_shared<DesktopNotificationReminder>(); }

}  // namespace varn::login_prompt
