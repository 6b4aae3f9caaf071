// The desktop's proxy settings on Linux: the user's GNOME proxy settings through GSettings,
// and automatic configuration through GIO's out-of-process script runner over D-Bus. The
// proxy environment variables are decided before this and are not read here.
#include "net/platform/platform.hpp"

#include <gio/gio.h>

namespace varn::net {
namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

struct Owned {
  explicit Owned(gpointer p) : ptr(p) {}
  ~Owned() {
    if (ptr) g_object_unref(ptr);
  }
  gpointer ptr;
};

std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

class GioProxySource final : public SystemProxySource {
 public:
  std::optional<SystemProxyConfig> read_config() override {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return std::nullopt;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    Owned own(settings);

    SystemProxyConfig config;
    const std::string mode = take_string(g_settings_get_string(settings, "mode"));
    if (mode == "auto") {
      std::string script = take_string(g_settings_get_string(settings, "autoconfig-url"));
      if (script.empty()) {
        config.auto_detect = true;
      } else {
        config.script_url = std::move(script);
      }
    } else if (mode == "manual") {
      GSettings* https = g_settings_get_child(settings, "https");
      Owned own_https(https);
      std::string host = take_string(g_settings_get_string(https, "host"));
      const int port = g_settings_get_int(https, "port");
      if (!host.empty() && port > 0) config.proxy = host + ":" + std::to_string(port);
    }
    return config;
  }

  base::Result<std::optional<std::string>> proxy_for_url(const std::string& url,
                                                         const AutoProxySettings& settings) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail(error);
    Owned own_bus(bus);
    // An empty script address asks the runner to discover one.
    const std::string script = settings.script_url.value_or("");
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.gtk.GLib.PACRunner", "/org/gtk/GLib/PACRunner",
                                                  "org.gtk.GLib.PACRunner", "Lookup",
                                                  g_variant_new("(ss)", script.c_str(), url.c_str()),
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return fail(error);
    const gchar** proxies = nullptr;
    g_variant_get(reply, "(^a&s)", &proxies);
    std::optional<std::string> first;
    if (proxies && proxies[0]) first = proxies[0];
    g_free(proxies);
    g_variant_unref(reply);
    if (!first || *first == "direct://") return std::optional<std::string>();
    return first;
  }

 private:
  static base::Result<std::optional<std::string>> fail(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return base::err(std::move(text));
  }
};

}  // namespace

std::shared_ptr<SystemProxySource> make_platform_system_proxy_source() { return std::make_shared<GioProxySource>(); }

}  // namespace varn::net
