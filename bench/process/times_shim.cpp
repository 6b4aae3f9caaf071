// Preloaded into the program and the tray floor by run.sh: the wall-clock start and end of the calls on its start-up
// path that the launch figure is made of, appended to $PROCBENCH_TIMES as
// "name start-ms end-ms" (ms since the epoch, to the microsecond). Each call is passed on
// unchanged; only its first call is recorded.
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsecret/secret.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::mutex mutex;

void record(const char* name, double start, double end) {
  static bool seen[16] = {};
  static const char* names[16] = {};
  std::lock_guard lock(mutex);
  int slot = 0;
  for (; slot < 16 && names[slot] && names[slot] != name; ++slot) {
  }
  if (slot == 16 || seen[slot]) return;
  names[slot] = name;
  seen[slot] = true;
  const char* path = std::getenv("PROCBENCH_TIMES");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %.3f %.3f\n", name, start, end);
    std::fclose(f);
  }
}

template <typename F>
F next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

__attribute__((constructor)) void loaded() {
  double t = now_ms();
  record("libraries-loaded", t, t);
  // The web engine's processes are not measured through it.
  unsetenv("LD_PRELOAD");
}

// When the program first asked for the Secret Service proxy.
std::atomic<double> service_asked{0};

}  // namespace

extern "C" {
struct udev_monitor;
struct nl_sock;

gboolean gtk_init_check(int* argc, char*** argv) {
  static auto real = next<gboolean (*)(int*, char***)>("gtk_init_check");
  double start = now_ms();
  gboolean ok = real(argc, argv);
  record("gtk_init", start, now_ms());
  return ok;
}

// The floor's way in; GTK's own call of gtk_init_check within it may bypass the wrapper above.
void gtk_init(int* argc, char*** argv) {
  static auto real = next<void (*)(int*, char***)>("gtk_init");
  double start = now_ms();
  real(argc, argv);
  record("gtk_init", start, now_ms());
}

// The credential read is the service proxy (the bus connection, libsecret's proxy set-up) and the
// search: from the start of the first to the end of the second.
SecretService* secret_service_get_sync(SecretServiceFlags flags, GCancellable* cancellable, GError** error) {
  static auto real = next<SecretService* (*)(SecretServiceFlags, GCancellable*, GError**)>("secret_service_get_sync");
  double expected = 0;
  service_asked.compare_exchange_strong(expected, now_ms());
  return real(flags, cancellable, error);
}

GList* secret_service_search_sync(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                                  SecretSearchFlags flags, GCancellable* cancellable, GError** error) {
  static auto real =
      next<GList* (*)(SecretService*, const SecretSchema*, GHashTable*, SecretSearchFlags, GCancellable*, GError**)>(
          "secret_service_search_sync");
  double start = now_ms();
  GList* items = real(service, schema, attributes, flags, cancellable, error);
  double asked = service_asked.load();
  record("credential-store-read", asked > 0 ? asked : start, now_ms());
  return items;
}

CURLcode curl_global_init(long flags) {
  // libcurl comes with the program's transport module, loaded locally at the first request,
  // so it is not next in the global scope: take it from the copy that module brought in.
  static auto real = [] {
    auto f = next<CURLcode (*)(long)>("curl_global_init");
    if (!f)
      if (void* curl = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD))
        f = reinterpret_cast<CURLcode (*)(long)>(dlsym(curl, "curl_global_init"));
    return f;
  }();
  double start = now_ms();
  CURLcode code = real(flags);
  record("http-library-init", start, now_ms());
  return code;
}

AppIndicator* app_indicator_new(const gchar* id, const gchar* icon_name, AppIndicatorCategory category) {
  static auto real = next<AppIndicator* (*)(const gchar*, const gchar*, AppIndicatorCategory)>("app_indicator_new");
  double start = now_ms();
  AppIndicator* indicator = real(id, icon_name, category);
  record("tray-icon-built", start, now_ms());
  return indicator;
}

gboolean gdk_pixbuf_save(GdkPixbuf* pixbuf, const char* filename, const char* type, GError** error, ...) {
  // Only the program's own call is recorded: PNG without options.
  static auto real = next<gboolean (*)(GdkPixbuf*, const char*, const char*, GError**, ...)>("gdk_pixbuf_save");
  double start = now_ms();
  gboolean ok = real(pixbuf, filename, type, error, nullptr);
  record("tray-picture-written", start, now_ms());
  return ok;
}

GVariant* g_dbus_connection_call_sync(GDBusConnection* connection, const gchar* bus_name, const gchar* object_path,
                                      const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                                      const GVariantType* reply_type, GDBusCallFlags flags, gint timeout_msec,
                                      GCancellable* cancellable, GError** error) {
  static auto real = next<GVariant* (*)(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant*, const GVariantType*, GDBusCallFlags, gint, GCancellable*, GError**)>(
      "g_dbus_connection_call_sync");
  double start = now_ms();
  GVariant* reply = real(connection, bus_name, object_path, interface_name, method_name, parameters, reply_type, flags,
                         timeout_msec, cancellable, error);
  // The sign-in reminder is the program's own Notify call.
  if (method_name && g_str_equal(method_name, "Notify")) record("reminder-shown", start, now_ms());
  return reply;
}

// Setup's steps before the tray that wait on other processes or the kernel: the single instance's
// registration on the bus (the program's only g_application_register), and the first readings'
// watchers: the display watcher's udev monitor and the network watcher's netlink socket.
gboolean g_application_register(GApplication* application, GCancellable* cancellable, GError** error) {
  static auto real = next<gboolean (*)(GApplication*, GCancellable*, GError**)>("g_application_register");
  double start = now_ms();
  gboolean ok = real(application, cancellable, error);
  record("single-instance-claimed", start, now_ms());
  return ok;
}

int udev_monitor_enable_receiving(struct udev_monitor* monitor) {
  static auto real = next<int (*)(struct udev_monitor*)>("udev_monitor_enable_receiving");
  double start = now_ms();
  int r = real(monitor);
  record("display-watcher-ready", start, now_ms());
  return r;
}

int nl_connect(struct nl_sock* socket, int protocol) {
  static auto real = next<int (*)(struct nl_sock*, int)>("nl_connect");
  double start = now_ms();
  int r = real(socket, protocol);
  record("network-watcher-connected", start, now_ms());
  return r;
}

GAppInfo* g_app_info_get_default_for_uri_scheme(const char* scheme) {
  static auto real = next<GAppInfo* (*)(const char*)>("g_app_info_get_default_for_uri_scheme");
  double start = now_ms();
  GAppInfo* info = real(scheme);
  record("url-scheme-checked", start, now_ms());
  return info;
}

}  // extern "C"
