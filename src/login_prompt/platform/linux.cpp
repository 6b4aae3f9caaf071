// The reminder as a freedesktop notification on the session bus: critical urgency keeps it up
// until the user dismisses it, like a reminder toast.
#include "login_prompt/login_prompt.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace varn::login_prompt {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

class DesktopNotificationReminder : public ReminderPort {
 public:
  Result<Unit> show() override {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDismissArguments);
    g_variant_builder_add(&actions, "s", kDismissLabel);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
    auto reply = call("Notify", g_variant_new("(susssasa{sv}i)", kSenderName, 0u, "", kTitle, kBody, &actions,
                                               &hints, -1),
                      G_VARIANT_TYPE("(u)"));
    if (!reply) return err(reply.error());
    std::uint32_t id = 0;
    g_variant_get(*reply, "(u)", &id);
    g_variant_unref(*reply);
    std::lock_guard lock(mutex_);
    shown_ = id;
    return Unit{};
  }

  // The server closes by id only, so each sender closes what it showed: first the reminder, then
  // the framework's notifications; a failure of one does not keep the other up.
  Result<Unit> clear(const CloseAppNotifications& close_others) override {
    auto reminder = close_reminder();
    auto others = close_others ? close_others() : Result<Unit>(Unit{});
    return reminder ? others : reminder;
  }

 private:
  Result<Unit> close_reminder() {
    std::optional<std::uint32_t> id;
    {
      std::lock_guard lock(mutex_);
      id = std::exchange(shown_, std::nullopt);
    }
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

  std::mutex mutex_;
  std::optional<std::uint32_t> shown_;
};

}  // namespace

std::shared_ptr<ReminderPort> make_platform_reminder() { return std::make_shared<DesktopNotificationReminder>(); }

}  // namespace varn::login_prompt
