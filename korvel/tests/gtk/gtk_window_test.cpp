// The GTK backend with its real parts: a window and web view under Xvfb, the page bridge, the
// tray and notifications on a private session bus, second launches of a real process.
#include "gtk/gtk_fixture.hpp"
#include "gtk/linux_desktop.hpp"
#include "gtk/tray.hpp"
#include "test_support.hpp"

#include "base/logging/service.hpp"

#include <korvel/gtk.hpp>
#include <korvel/plugins.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace korvel {
namespace {

using gtk_testing::StoredAssets;
using gtk_testing::wait_until;

// GLib warnings and criticals of the whole process, from the first test on.
std::mutex g_log_mutex;
std::vector<std::string> g_warnings;

void capture_glib_warnings() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) -> GLogWriterOutput {
          if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
            std::string text;
            for (gsize i = 0; i < n; ++i)
              if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0)
                text = static_cast<const char*>(fields[i].value);
            std::lock_guard lock(g_log_mutex);
            g_warnings.push_back(text);
          }
          return g_log_writer_default(level, fields, n, nullptr);
        },
        nullptr, nullptr);
  });
}

const char* kIndexHtml = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html,body{margin:0;background:transparent}
#block{position:absolute;left:40px;top:30px;width:200px;height:100px;background:#1e90ff}
</style></head><body><div id="block"></div><script src="/app.js"></script></body></html>)";

const char* kAppJs = R"(
const K = window.__KORVEL_INTERNALS__;
const report = (name, value) => K.invoke('report', {name, value});
async function main() {
  if (location.pathname === '/dashboard') {
    await report('reloaded', {path: location.pathname, bridge: typeof K.invoke});
    return;
  }
  const events = [];
  const handler = K.transformCallback(async (e) => {
    events.push(e);
    if (events.length < 3) return;
    await report('events', events);
    history.pushState({}, '', '/dashboard');
    location.reload();
  });
  const eventId = await K.invoke('plugin:event|listen', {event: 'greeting', target: {kind: 'Any'}, handler});
  const reply = await K.invoke('echo', {text: 'h\u00e9llo "q" \u2028 </script>'});
  let rejected;
  try { await K.invoke('fail', {}); } catch (e) { rejected = e; }
  await report('calls', {eventId, reply, rejected, rejectedIsText: typeof rejected === 'string'});
  await K.invoke('emit_three', {});
}
if (location.search === '?collected') {
  // Enough garbage for the engine to collect everything unreachable, wrappers of its own included.
  let rounds = 0;
  const churn = () => {
    const junk = [];
    for (let i = 0; i < 200000; i++) junk.push({i, list: [i]});
    if (++rounds < 30) setTimeout(churn, 0);
    else report('collected', rounds);
  };
  churn();
} else if (location.search === '?kept') {
  // A long list read three times: the second and third replies carry only what changed.
  (async () => {
    const one = await K.invoke('long_list', {});
    const two = await K.invoke('long_list', {});
    const three = await K.invoke('long_list', {});
    await report('kept', {
      lengths: [one.length, two.length, three.length],
      third: three.slice(-2),
      shared: two[0] === one[1] && three[0] === one[2],
      same: JSON.stringify(three.slice(0, -2)) === JSON.stringify(one.slice(2)),
    });
  })();
} else if (location.search === '?painted') {
  requestAnimationFrame(() => requestAnimationFrame(() => report('painted', true)));
} else if (location.search === '?foreign') {
  window.addEventListener('message', (e) => report('frame', e.data));
  const f = document.createElement('iframe');
  f.sandbox = 'allow-scripts';
  f.srcdoc = '<script>' +
    'var seen = typeof window.__KORVEL_INTERNALS__;' +
    'try { window.webkit.messageHandlers.korvel.postMessage(JSON.stringify({id: 1, cmd: "secret", args: {}})); } catch (e) {}' +
    'parent.postMessage({bridge: seen}, "*");<' + '/script>';
  document.body.appendChild(f);
  for (const href of ['file:///etc/passwd', 'https://example.invalid/help']) {
    const a = document.createElement('a');
    a.href = href;
    document.body.appendChild(a);
    a.click();
  }
} else {
  main();
}
)";

struct GtkApp {
  std::vector<std::string> opened;
  std::map<std::string, Json> reports;
  int secret_calls = 0;
  int long_list_reads = 0;
  std::vector<std::pair<std::string, bool>> program_events;  // payload text, on main thread
  std::shared_ptr<Backend> backend;
  StoredAssets assets{{{"/index.html", kIndexHtml}, {"/app.js", kAppJs}}};
  std::optional<App> app;
  AppHandle handle;

  explicit GtkApp(Builder builder = Builder{}, AppContext ctx = testing::test_context(),
                  std::vector<std::string> args = {}) {
    capture_glib_warnings();
    GtkBackendOptions options;
    options.app_name = "Korvel Test";
    options.args = std::move(args);
    options.launch_uri = [this](const std::string& uri) -> Result<Unit> {
      opened.push_back(uri);
      return Unit{};
    };
    backend = make_gtk_backend(options);
    ctx.assets = assets.table();
    builder.invoke_handler([this](Invocation& call) { return command(call); });
    auto built = builder.backend(backend).build(std::move(ctx));
    if (!built) ADD_FAILURE() << built.error();
    app.emplace(std::move(built).value());
    handle = app->handle();
  }

  bool command(Invocation& call) {
    const auto& reply = call.resolver();
    if (call.name() == "echo") return reply.resolve(call.string_arg("text").value()), true;
    if (call.name() == "fail") return reply.reject("Desk <b>4</b> is taken"), true;
    if (call.name() == "report") {
      reports[call.string_arg("name").value()] = call.args().value("value", Json());
      return reply.resolve(nullptr), true;
    }
    if (call.name() == "secret") return ++secret_calls, reply.resolve(nullptr), true;
    if (call.name() == "long_list") {
      // 1,000 records of about 300 bytes; each read drops the oldest and adds one.
      std::string text = "[";
      for (int i = long_list_reads; i < long_list_reads + 1000; ++i)
        text += (i > long_list_reads ? "," : "") +
                to_json_text(Json{{"id", i}, {"text", std::string(280, 'a' + i % 26)}});
      ++long_list_reads;
      return reply.resolve_raw_json(text + "]"), true;
    }
    if (call.name() == "emit_three") {
      // Emitted from another thread; they must reach the page in this order.
      std::thread([h = handle] {
        for (int i = 1; i <= 3; ++i) (void)h.emit("greeting", Json{{"n", i}, {"text", "</script>\u2028"}});
      }).detach();
      return reply.resolve(nullptr), true;
    }
    return false;
  }

  Result<WebviewWindow> open(const std::string& path) {
    return WebviewWindowBuilder(handle, "main", path)
        .title("plovanti Varn")
        .inner_size(800, 600)
        .background_color(Rgba{245, 246, 253, 255})
        .build();
  }

  bool wait_report(const std::string& name, double seconds = 30) {
    return wait_until([&] { return reports.count(name) > 0; }, seconds);
  }
};

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

#define REQUIRE_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "needs a display (run under scripts/with-desktop-session)"

TEST(GtkWindow, PageCallsCommandsAndGetsEventsInOrder) {
  REQUIRE_DISPLAY();
  GtkApp t;
  bool events_on_main = true;
  t.handle.listen("greeting", [&](const Json&) { events_on_main = events_on_main && t.handle.on_main_thread(); });
  ASSERT_TRUE(t.open("index.html"));
  ASSERT_TRUE(t.wait_report("calls")) << "the page never reported; the bridge is missing";
  const Json& calls = t.reports["calls"];
  EXPECT_EQ(calls["reply"], "h\u00e9llo \"q\" \u2028 </script>");
  EXPECT_EQ(calls["rejected"], "Desk <b>4</b> is taken");
  EXPECT_EQ(calls["rejectedIsText"], true);
  ASSERT_TRUE(calls["eventId"].is_number_unsigned());

  ASSERT_TRUE(t.wait_report("events"));
  const Json& events = t.reports["events"];
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["event"], "greeting");
    EXPECT_EQ(events[i]["id"], calls["eventId"]);
    EXPECT_EQ(events[i]["payload"], (Json{{"n", i + 1}, {"text", "</script>\u2028"}}));
  }
  EXPECT_TRUE(events_on_main);

  // A router address survives a reload: the origin answers it with the page, bridge included.
  ASSERT_TRUE(t.wait_report("reloaded"));
  EXPECT_EQ(t.reports["reloaded"], (Json{{"path", "/dashboard"}, {"bridge", "function"}}));
}

TEST(GtkWindow, ALongListReadAgainBuildsOnlyWhatChanged) {
  REQUIRE_DISPLAY();
  GtkApp t;
  ASSERT_TRUE(t.open("index.html?kept"));
  ASSERT_TRUE(t.wait_report("kept"));
  const Json& kept = t.reports["kept"];
  EXPECT_EQ(kept["lengths"], Json::array({1000, 1000, 1000}));
  EXPECT_EQ(kept["third"][1]["id"], 1001);
  EXPECT_EQ(kept["third"][1]["text"], std::string(280, 'a' + 1001 % 26));
  EXPECT_EQ(kept["shared"], true);
  EXPECT_EQ(kept["same"], true);
}

TEST(GtkWindow, BridgeStillCarriesCallsAfterTheEngineCollectsGarbage) {
  REQUIRE_DISPLAY();
  GtkApp t;
  ASSERT_TRUE(t.open("index.html?collected"));
  ASSERT_TRUE(t.wait_report("collected")) << "the page's call after a garbage collection never arrived";
  EXPECT_EQ(t.reports["collected"], 30);
}

TEST(GtkWindow, OtherOriginsGetNoBridgeAndLinksGoToTheDesktop) {
  REQUIRE_DISPLAY();
  GtkApp t;
  ASSERT_TRUE(t.open("index.html?foreign"));
  ASSERT_TRUE(t.wait_report("frame"));
  EXPECT_EQ(t.reports["frame"], (Json{{"bridge", "undefined"}}));
  ASSERT_TRUE(wait_until([&] { return !t.opened.empty(); }));
  // The file link was dropped, the web link handed over; the page stayed where it was.
  EXPECT_EQ(t.opened, (std::vector<std::string>{"https://example.invalid/help"}));
  // A last round trip after the frame's message: had it got through it would have run by now.
  t.reports.erase("frame");
  t.backend->send_to_page("main", to_json_text(Json{{"kind", "none"}}));
  EXPECT_EQ(t.secret_calls, 0);
}

// Counts pixels of a screenshot of one window.
struct Shot {
  int width = 0, height = 0;
  long background = 0, block = 0;
};

std::optional<Shot> screenshot(GtkWindow* win, const std::string& file) {
  // Other tests share the display: bring ours to the top and take only its area.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  gdk_window_raise(gdk);
  gdk_display_sync(gdk_window_get_display(gdk));
  std::string xid = std::to_string(GDK_WINDOW_XID(gdk));
  const gchar* argv[] = {"import", "-window", xid.c_str(), file.c_str(), nullptr};
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr))
    return std::nullopt;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!pb) return std::nullopt;
  Shot s;
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), stride = gdk_pixbuf_get_rowstride(pb);
  s.width = w;
  s.height = h;
  int n = gdk_pixbuf_get_n_channels(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  auto near = [](const guchar* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * n;
      if (near(p, 0xF5, 0xF6, 0xFD)) ++s.background;
      if (near(p, 0x1E, 0x90, 0xFF)) ++s.block;
    }
  g_object_unref(pb);
  return s;
}

TEST(GtkWindow, ShowsThePageOnTheBackgroundAndCloseOnlyHides) {
  REQUIRE_DISPLAY();
  GtkApp t;
  auto w = t.open("index.html?painted");
  ASSERT_TRUE(w);
  w->on_window_event([&](WindowEvent& e) {
    if (e.kind() == WindowEventKind::CloseRequested) {
      e.prevent_close();
      (void)t.handle.get_webview_window("main")->hide();
    }
  });
  ASSERT_TRUE(t.wait_report("painted"));

  // The web view keeps toplevels of its own; ours is the one with a title.
  GtkWindow* win = nullptr;
  int titled = 0;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (gtk_window_get_title(GTK_WINDOW(l->data))) win = GTK_WINDOW(l->data), ++titled;
  g_list_free(tops);
  ASSERT_EQ(titled, 1);
  EXPECT_STREQ(gtk_window_get_title(win), "plovanti Varn");
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);

  // The view paints asynchronously: look again until the whole page is on screen.
  std::string file = std::string(g_get_tmp_dir()) + "/korvel-gtk-window-" + std::to_string(::getpid()) + ".png";
  std::optional<Shot> shot;
  auto whole = [](const std::optional<Shot>& s) {
    return s && s->block == 200 * 100 && s->background == 800 * 600 - 200 * 100;
  };
  wait_until(
      [&] {
        wait_until([] { return false; }, 0.3);  // frames arrive only while the loop runs
        shot = screenshot(win, file);
        return whole(shot);
      },
      20);
  ASSERT_TRUE(shot) << "no screenshot";
  EXPECT_EQ(shot->width, 800);
  EXPECT_EQ(shot->height, 600);
  EXPECT_EQ(shot->block, 200 * 100) << "screenshot " << file;
  EXPECT_EQ(shot->background, 800 * 600 - 200 * 100) << "screenshot " << file;
  std::printf("screenshot kept at %s\n", file.c_str());

  gtk_window_close(win);
  ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(win)); }));
  ASSERT_TRUE(t.handle.get_webview_window("main"));
  ASSERT_TRUE(t.handle.get_webview_window("main")->show());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win)));
}

Image solid(std::uint32_t size, std::uint8_t value) {
  Image img;
  img.width = img.height = size;
  img.rgba.assign(std::size_t{size} * size * 4, value);
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = i % 3 ? 255 : 0;
  return img;
}

// The Notify calls the mock daemon logged: (summary, body) pairs.
std::vector<std::pair<std::string, std::string>> logged_notifications() {
  std::vector<std::pair<std::string, std::string>> out;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return out;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.DBus.Mock", "GetCalls", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return out;
  GVariant* calls = g_variant_get_child_value(reply, 0);
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    GVariant* name = g_variant_get_child_value(call, 1);
    GVariant* args = g_variant_get_child_value(call, 2);
    if (std::string_view(g_variant_get_string(name, nullptr)) == "Notify" && g_variant_n_children(args) >= 5) {
      auto text = [&](gsize k) {
        GVariant* boxed = g_variant_get_child_value(args, k);
        GVariant* v = g_variant_get_variant(boxed);
        std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
        g_variant_unref(v);
        g_variant_unref(boxed);
        return s;
      };
      out.emplace_back(text(3), text(4));
    }
    g_variant_unref(args);
    g_variant_unref(name);
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(reply);
  return out;
}

// A process that shows only its tray icon never maps the web engine; the first window loads it.
TEST(GtkWindow, TheWebEngineIsLoadedWithTheFirstWindow) {
  REQUIRE_DISPLAY();
  const auto engine_loaded = [] {
    void* handle = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  };
  GtkApp t;
  auto tray = TrayIconBuilder("main-tray").icon(solid(44, 0)).tooltip("plovanti Varn").build(t.handle);
  ASSERT_TRUE(tray) << tray.error();
#ifndef __SANITIZE_ADDRESS__  // sanitizer builds link the engine (src/gtk/CMakeLists.txt)
  EXPECT_FALSE(engine_loaded());
#endif
  ASSERT_TRUE(t.open("index.html"));
  EXPECT_TRUE(engine_loaded());
  ASSERT_TRUE(t.wait_report("calls")) << "the page never reported; the bridge is missing";
}

TEST(GtkDesktop, TrayAndNotificationWithoutWarnings) {
  REQUIRE_DISPLAY();
  GtkApp t;
  Menu menu;
  menu.item("status", "\u25CF plovanti Varn is running", false).separator().item("show", "Open Dashboard");
  auto tray = TrayIconBuilder("main-tray").icon(solid(44, 0)).tooltip("plovanti Varn").menu(menu).build(t.handle);
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE(tray->set_icon(solid(1024, 255)));
  EXPECT_TRUE(tray->set_tooltip("plovanti Varn \u2014 sign in required"));
  EXPECT_TRUE(
      tray->set_menu(Menu{}.item("sign-in", "Sign in to plovanti Varn").separator().item("show", "Open Dashboard")));

  // The pictures sit in a private folder of the runtime folder, never at a guessable name.
  std::string runtime = linux_desktop::runtime_dir().value();
  GDir* dir = g_dir_open(runtime.c_str(), 0, nullptr);
  ASSERT_TRUE(dir);
  std::vector<std::string> tray_dirs;
  while (const gchar* name = g_dir_read_name(dir))
    if (std::string_view(name).starts_with("korvel-tray-")) tray_dirs.push_back(runtime + "/" + name);
  g_dir_close(dir);
  ASSERT_FALSE(tray_dirs.empty());
  bool found_private_with_pictures = false;
  for (const auto& d : tray_dirs) {
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    if (g_file_test((d + "/icon-2.png").c_str(), G_FILE_TEST_EXISTS)) found_private_with_pictures = true;
  }
  EXPECT_TRUE(found_private_with_pictures);

  std::string title = "Desk booked " + std::to_string(::getpid());
  ASSERT_TRUE(t.handle.notify(Notification{title, "Desk <b>4</b> & \"Zone A\""}));
  auto logged = logged_notifications();
  auto it = std::find_if(logged.begin(), logged.end(), [&](const auto& n) { return n.first == title; });
  ASSERT_NE(it, logged.end()) << "the mock daemon logged no Notify call";
  EXPECT_EQ(it->second, "Desk &lt;b&gt;4&lt;/b&gt; &amp; &quot;Zone A&quot;");

  wait_until([] { return false; }, 0.3);  // let late D-Bus replies and warnings come in
  std::lock_guard lock(g_log_mutex);
  EXPECT_TRUE(g_warnings.empty()) << g_warnings.front();
}

// Sign-in, sign-out and sign-in again: the indicator frees a menu once the next one is set, so
// a third menu is where a menu released twice shows (a critical, fatal in these tests, or a
// use-after-free under the sanitizers with the slice allocator off).
TEST(GtkDesktop, TheTrayMenuSetThreeTimesWithTheLoopTurning) {
  REQUIRE_DISPLAY();
  {
    GtkApp t;
    const Menu signed_in =
        Menu{}.item("status", "\u25CF plovanti Varn is running", false).separator().item("show", "Open Dashboard");
    const Menu signed_out =
        Menu{}.item("sign-in", "Sign in to plovanti Varn").separator().item("show", "Open Dashboard");
    auto tray = TrayIconBuilder("main-tray").icon(solid(44, 0)).menu(signed_in).build(t.handle);
    ASSERT_TRUE(tray) << tray.error();
    for (const Menu* m : {&signed_out, &signed_in, &signed_out}) {
      wait_until([] { return false; }, 0.1);
      ASSERT_TRUE(tray->set_menu(*m));
    }
    wait_until([] { return false; }, 0.1);
  }
  std::lock_guard lock(g_log_mutex);
  EXPECT_TRUE(g_warnings.empty()) << g_warnings.front();
}

// The sender's icon and desktop entry of the mock daemon's Notify call titled `title`.
struct NotifySender {
  std::string app_icon, desktop_entry;
};
std::optional<NotifySender> notify_sender(const std::string& title) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
      "GetMethodCalls", g_variant_new("(s)", "Notify"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  std::optional<NotifySender> found;
  std::vector<GVariant*> taken;  // let go at the end: the sanitizer suite counts GLib's blocks too
  auto take = [&](GVariant* v) { return taken.push_back(v), v; };
  GVariant* calls = take(g_variant_get_child_value(reply, 0));
  for (gsize i = 0; i < g_variant_n_children(calls) && !found; ++i) {
    GVariant* args = take(g_variant_get_child_value(take(g_variant_get_child_value(calls, i)), 1));
    auto arg = [&](gsize k) { return take(g_variant_get_variant(take(g_variant_get_child_value(args, k)))); };
    if (g_variant_n_children(args) >= 7 && std::string(g_variant_get_string(arg(3), nullptr)) == title) {
      NotifySender sender{g_variant_get_string(arg(2), nullptr), ""};
      const gchar* entry = nullptr;
      if (g_variant_lookup(arg(6), "desktop-entry", "&s", &entry)) sender.desktop_entry = entry;
      found = sender;
    }
  }
  for (GVariant* v : taken) g_variant_unref(v);
  g_variant_unref(reply);
  return found;
}

// A notice shows the program's icon: by name once the icon theme has it (installed), else the
// picture the program carries, from a private file.
TEST(GtkDesktop, NotificationsCarryTheSendersIcon) {
  REQUIRE_DISPLAY();
  GtkApp t;
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
  ASSERT_TRUE(t.backend->register_notification_sender({"com.example.notice", "Korvel Test", png}));
  std::string title = "Carried icon " + std::to_string(::getpid());
  ASSERT_TRUE(t.handle.notify(Notification{title, "body"}));
  auto sent = notify_sender(title);
  ASSERT_TRUE(sent) << "the mock daemon logged no Notify call";
  EXPECT_EQ(sent->desktop_entry, "com.example.notice");
  gchar* file = g_filename_from_uri(sent->app_icon.c_str(), nullptr, nullptr);
  ASSERT_TRUE(file) << sent->app_icon;
  gchar* bytes = nullptr;
  gsize size = 0;
  ASSERT_TRUE(g_file_get_contents(file, &bytes, &size, nullptr)) << file;
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), png);
  struct stat st {};
  gchar* folder = g_path_get_dirname(file);
  ASSERT_EQ(::stat(folder, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;  // the program's own, like the tray pictures
  g_free(folder);
  g_free(bytes);
  g_free(file);

  // Installed into the user's icon theme: named.
  std::string apps = std::string(g_get_user_data_dir()) + "/icons/hicolor/32x32/apps";
  ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0700), 0);
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(picture, 0x7646ffff);
  ASSERT_TRUE(gdk_pixbuf_save(picture, (apps + "/com.example.installed.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(picture);
  gtk_icon_theme_rescan_if_needed(gtk_icon_theme_get_default());
  ASSERT_TRUE(t.backend->register_notification_sender({"com.example.installed", "Korvel Test", png}));
  title += " installed";
  ASSERT_TRUE(t.handle.notify(Notification{title, "body"}));
  sent = notify_sender(title);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->app_icon, "com.example.installed");
  EXPECT_EQ(sent->desktop_entry, "com.example.installed");
}

// ---- second launches of a real process

std::string unique_identifier() { return "com.example.gtk" + std::to_string(::getpid()); }

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

struct Launch {
  int exit_code = -1;
  std::string out;
};

// A process started beside the event loop, which keeps running while it runs.
struct Child {
  bool done = false;
  int exit_code = -1;
  GPid pid = 0;
  gint out_fd = -1;
  gint err_fd = -1;
  std::string out;
  std::chrono::steady_clock::time_point started, ended;
};

// With `with_stderr` the child's error stream joins its output.
std::unique_ptr<Child> start_child(std::vector<std::string> argv, gchar** env = nullptr, const char* cwd = nullptr,
                                   bool with_stderr = false) {
  auto child = std::make_unique<Child>();
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  child->started = std::chrono::steady_clock::now();
  gint err_fd = -1;
  if (!g_spawn_async_with_pipes(cwd, cargv.data(), env,
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                nullptr, &pid, nullptr, &child->out_fd, with_stderr ? &err_fd : nullptr, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    child->done = true;
    return child;
  }
  child->pid = pid;
  if (err_fd >= 0) {
    // One stream is enough for these short-lived children: the error text follows the output.
    child->err_fd = err_fd;
  }
  g_child_watch_add(
      pid,
      [](GPid p, gint status, gpointer data) {
        auto* c = static_cast<Child*>(data);
        c->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        c->ended = std::chrono::steady_clock::now();
        c->done = true;
        g_spawn_close_pid(p);
      },
      child.get());
  return child;
}

// Waits for the child (running the loop) and reads what it wrote.
void finish(Child& c) {
  EXPECT_TRUE(wait_until([&] { return c.done; }));
  if (c.out_fd < 0) return;
  char buf[256];
  ssize_t n;
  while ((n = ::read(c.out_fd, buf, sizeof buf)) > 0) c.out.append(buf, static_cast<std::size_t>(n));
  ::close(c.out_fd);
  c.out_fd = -1;
  if (c.err_fd < 0) return;
  while ((n = ::read(c.err_fd, buf, sizeof buf)) > 0) c.out.append(buf, static_cast<std::size_t>(n));
  ::close(c.err_fd);
  c.err_fd = -1;
}

std::unique_ptr<Child> start_second(const std::string& identifier, const std::vector<std::string>& extra,
                                    const std::string& cwd) {
  std::vector<std::string> argv = {KORVEL_SECOND_LAUNCH_APP};
  argv.insert(argv.end(), extra.begin(), extra.end());
  gchar** env = g_environ_setenv(g_get_environ(), "KORVEL_TEST_IDENTIFIER", identifier.c_str(), TRUE);
  auto child = start_child(std::move(argv), env, cwd.c_str(), true);
  g_strfreev(env);
  return child;
}

Launch launch_second(const std::string& identifier, const std::vector<std::string>& extra, const std::string& cwd) {
  // The first instance keeps running its loop while the second hands over.
  auto child = start_second(identifier, extra, cwd);
  finish(*child);
  return Launch{child->exit_code, child->out};
}

TEST(GtkDesktop, TrayItemIdComesFromTheApplicationAndTheTray) {
  struct Case {
    const char* app_id;
    const char* tray_id;
    const char* expected;
  };
  const Case cases[] = {
      {"com.plovanti.client", "main-tray", "com_plovanti_client_main_tray"},
      {"com.example.test", "a b/c", "com_example_test_a_b_c"},
      {"", "main-tray", "korvel_main_tray"},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::tray_item_id(c.app_id, c.tray_id), c.expected) << c.app_id;
}

// The id a panel keys its memory by: the same in every process of the application.
TEST(GtkDesktop, TrayItemIsPublishedUnderItsStableId) {
  REQUIRE_DISPLAY();
  GtkApp t;
  auto tray = TrayIconBuilder("main-tray").icon(solid(44, 0)).tooltip("plovanti Varn").build(t.handle);
  ASSERT_TRUE(tray) << tray.error();
  // Asked by another process, as a panel asks it: the answer comes from our event loop.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  const std::vector<std::string> ask = {"gdbus",
                                        "call",
                                        "--session",
                                        "--dest",
                                        g_dbus_connection_get_unique_name(bus),
                                        "--object-path",
                                        "/org/ayatana/NotificationItem/com_example_test_main_tray",
                                        "--timeout",
                                        "30",
                                        "--method",
                                        "org.freedesktop.DBus.Properties.Get",
                                        "org.kde.StatusNotifierItem",
                                        "Id"};
  g_object_unref(bus);
  std::string id;
  ASSERT_TRUE(wait_until(
      [&] {
        auto c = start_child(ask);
        finish(*c);
        id = c->out;
        return c->exit_code == 0;
      },
      10))
      << "no tray item under its stable id";
  EXPECT_NE(id.find("'com_example_test_main_tray'"), std::string::npos) << id;
}

// A panel opening the tray menu (its AboutToShow of the menu's root, as asked over the bus)
// starts loading the engine, so that a window chosen from the menu need not wait for it.
TEST(GtkWindow, OpeningTheTrayMenuLoadsTheWebEngine) {
  REQUIRE_DISPLAY();
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "sanitizer builds link the engine (src/gtk/CMakeLists.txt)";
#else
  const auto engine_loaded = [] {
    void* handle = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  };
  GtkApp t;
  Menu menu;
  menu.item("show", "Open Dashboard");
  auto tray = TrayIconBuilder("main-tray").icon(solid(44, 0)).tooltip("plovanti Varn").menu(menu).build(t.handle);
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_FALSE(engine_loaded());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  const std::vector<std::string> open = {"gdbus",
                                         "call",
                                         "--session",
                                         "--dest",
                                         g_dbus_connection_get_unique_name(bus),
                                         "--object-path",
                                         "/org/ayatana/NotificationItem/com_example_test_main_tray/Menu",
                                         "--timeout",
                                         "30",
                                         "--method",
                                         "com.canonical.dbusmenu.AboutToShow",
                                         "0"};
  g_object_unref(bus);
  auto asked = start_child(open);
  ASSERT_TRUE(wait_until([&] { return engine_loaded(); }, 20)) << "the engine was not loaded";
  finish(*asked);
  EXPECT_EQ(asked->exit_code, 0) << asked->out;
#endif
}

TEST(GtkSecondLaunch, HandsItsArgumentsToTheFirstAndExitsZero) {
  std::vector<Handover> received;
  std::vector<Json> announced;
  auto deep_link = std::make_shared<DeepLinkPlugin>();
  Builder b;
  b.plugin(
       std::make_shared<SingleInstancePlugin>([&](const AppHandle&, std::vector<std::string> args, std::string cwd) {
         received.push_back({args, cwd});
         deep_link->handle_cli_arguments(args);
       }))
      .plugin(deep_link)
      .setup([&](const AppHandle& app) -> Result<Unit> {
        app.listen(DeepLinkPlugin::kNewUrlEvent, [&](const Json& payload) { announced.push_back(payload); });
        return Unit{};
      });
  AppContext ctx = testing::test_context();
  ctx.config.identifier = unique_identifier();
  ctx.config.plugins = Json{{"deep-link", {{"desktop", {{"schemes", {"plovanti-desktop"}}}}}}};
  // Our own command line carries a link: announced while building, before anybody listens.
  GtkApp t(std::move(b), ctx, {"/opt/plovanti/plovanti-varn", "plovanti-desktop://auth/callback?code=first"});
  t.app->start([](const AppHandle&, RunEvent&) {});
  EXPECT_TRUE(announced.empty());
  EXPECT_EQ(deep_link->current(), (std::vector<std::string>{"plovanti-desktop://auth/callback?code=first"}));

  char tmpl[] = "/tmp/korvel-cwd-XXXXXX";
  std::string cwd = ::mkdtemp(tmpl);
  const std::string link = "plovanti-desktop://auth/callback?code=abc&state=x%20y";
  struct Case {
    std::vector<std::string> extra;
    std::size_t announced_after;
  };
  const Case cases[] = {
      {{link}, 1},
      {{}, 1},
      {{"not a link"}, 1},
      {{"https://example.com/"}, 1},
      {{link, "--verbose"}, 1},
      {{link, link}, 1},
      {{"PLOVANTI-DESKTOP://auth/callback?code=2"}, 2},
  };
  for (const auto& c : cases) {
    auto before = received.size();
    Launch l = launch_second(ctx.config.identifier, c.extra, cwd);
    EXPECT_EQ(l.exit_code, 0);
    EXPECT_EQ(l.out.find("setup"), std::string::npos) << "the second launch built something of its own";
    EXPECT_NE(l.out.find("handed the command line to the running instance (pid " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << l.out;
    ASSERT_TRUE(wait_until([&] { return received.size() == before + 1; }));
    std::vector<std::string> expected_args = {KORVEL_SECOND_LAUNCH_APP};
    expected_args.insert(expected_args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(received.back().args, expected_args);
    EXPECT_EQ(received.back().cwd, cwd);
    EXPECT_EQ(announced.size(), c.announced_after) << (c.extra.empty() ? "" : c.extra[0]);
  }
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0], Json::array({link}));
  // Announced as given; the program's listener writes it back in its parsed form.
  EXPECT_EQ(announced[1], Json::array({"PLOVANTI-DESKTOP://auth/callback?code=2"}));
  ::rmdir(cwd.c_str());
}

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A first instance on the GTK backend that records what second launches hand it.
struct FirstInstance {
  std::vector<Handover> received;
  std::optional<GtkApp> t;
  std::string identifier;

  explicit FirstInstance(std::string id) : identifier(std::move(id)) {
    Builder b;
    b.plugin(std::make_shared<SingleInstancePlugin>(
        [this](const AppHandle&, std::vector<std::string> args, std::string cwd) {
          received.push_back({std::move(args), std::move(cwd)});
        }));
    AppContext ctx = testing::test_context();
    ctx.config.identifier = identifier;
    t.emplace(std::move(b), ctx);
    t->app->start([](const AppHandle&, RunEvent&) {});
  }
};

gchar** environment_with(std::initializer_list<std::pair<const char*, const char*>> set,
                         std::initializer_list<const char*> unset = {}) {
  gchar** env = g_get_environ();
  for (const auto& [k, v] : set) env = g_environ_setenv(env, k, v, TRUE);
  for (const char* k : unset) env = g_environ_unsetenv(env, k);
  return env;
}

TEST(GtkSecondLaunch, FindsTheFirstWhateverItsRuntimeAndCacheFolders) {
  FirstInstance first(unique_identifier() + ".envs");
  char tmpl[] = "/tmp/korvel-env-XXXXXX";
  const std::string other = ::mkdtemp(tmpl);
  const std::string other_run = other + "/run";
  ASSERT_EQ(::mkdir(other_run.c_str(), 0700), 0);
  struct Case {
    const char* what;
    gchar** env;
  };
  // A terminal without the session's runtime folder, another runtime folder, another cache and
  // home: the session bus is what they share.
  const Case cases[] = {
      {"no runtime folder",
       environment_with({{"KORVEL_TEST_IDENTIFIER", first.identifier.c_str()}, {"XDG_CACHE_HOME", other.c_str()}},
                        {"XDG_RUNTIME_DIR"})},
      {"another runtime folder", environment_with({{"KORVEL_TEST_IDENTIFIER", first.identifier.c_str()},
                                                   {"XDG_RUNTIME_DIR", other_run.c_str()},
                                                   {"HOME", other.c_str()}})},
  };
  for (const auto& c : cases) {
    auto before = first.received.size();
    auto child = start_child({KORVEL_SECOND_LAUNCH_APP, c.what}, c.env, "/");
    g_strfreev(c.env);
    finish(*child);
    EXPECT_EQ(child->exit_code, 0) << c.what << ": " << child->out;
    EXPECT_EQ(child->out.find("setup"), std::string::npos) << c.what;
    ASSERT_TRUE(wait_until([&] { return first.received.size() == before + 1; }, 5)) << c.what;
    EXPECT_EQ(first.received.back().args, (std::vector<std::string>{KORVEL_SECOND_LAUNCH_APP, c.what}));
  }
  ::rmdir(other_run.c_str());
  ::rmdir(other.c_str());
}

TEST(GtkSecondLaunch, ABusyFirstInstanceAnswersWhenItsLoopComesRound) {
  FirstInstance first(unique_identifier() + ".busy");
  auto launch = start_second(first.identifier, {"while busy"}, "/");
  // Longer than any receipt a hand-made protocol would wait for; the bus keeps the call.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  finish(*launch);
  EXPECT_EQ(launch->exit_code, 0) << launch->out;
  ASSERT_TRUE(wait_until([&] { return !first.received.empty(); }, 5));
  EXPECT_EQ(first.received.back().args, (std::vector<std::string>{KORVEL_SECOND_LAUNCH_APP, "while busy"}));
}

int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

TEST(GtkSecondLaunch, EveryLaunchOfABurstIsDeliveredAndEndsWithZero) {
  using Clock = std::chrono::steady_clock;
  FirstInstance first(unique_identifier() + ".burst");
  // Kept small here; the soak runs it with KORVEL_BURST_LAUNCHES=1000 KORVEL_BURST_SIZE=200.
  const int kPerBurst = env_count("KORVEL_BURST_SIZE", 50);
  const int kBursts = std::max(1, env_count("KORVEL_BURST_LAUNCHES", 100) / kPerBurst);
  std::vector<std::unique_ptr<Child>> launches;
  auto started = Clock::now();
  for (int b = 0; b < kBursts; ++b) {
    for (int i = 0; i < kPerBurst; ++i)
      launches.push_back(start_second(first.identifier, {std::to_string(b * kPerBurst + i)}, "/"));
    ASSERT_TRUE(wait_until(
        [&] { return std::all_of(launches.begin(), launches.end(), [](const auto& c) { return c->done; }); }, 120))
        << "burst " << b << " did not end";
  }
  for (auto& c : launches) finish(*c);
  int nonzero = static_cast<int>(
      std::count_if(launches.begin(), launches.end(), [](const auto& c) { return c->exit_code != 0; }));
  auto failed = std::find_if(launches.begin(), launches.end(), [](const auto& c) { return c->exit_code != 0; });
  EXPECT_EQ(nonzero, 0) << "the first ended with " << (*failed)->exit_code << ": " << (*failed)->out;
  ASSERT_TRUE(wait_until([&] { return first.received.size() == launches.size(); }, 10))
      << first.received.size() << " of " << launches.size() << " delivered";
  std::set<std::string> seen;
  for (const auto& h : first.received) seen.insert(h.args.at(1));
  EXPECT_EQ(seen.size(), launches.size());
  std::printf("%zu launches in bursts of %d handed over in %.1f s\n", launches.size(), kPerBurst,
              seconds_between(started, Clock::now()));
}

TEST(GtkSecondLaunch, WithoutASessionBusALaunchFailsWithTheSingleInstanceError) {
  gchar** env = environment_with(
      {{"KORVEL_TEST_IDENTIFIER", "com.example.nobus"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  auto child = start_child({KORVEL_SECOND_LAUNCH_APP}, env, "/", true);
  g_strfreev(env);
  finish(*child);
  EXPECT_EQ(child->exit_code, 1) << child->out;
  EXPECT_NE(child->out.find("single instance: no session bus"), std::string::npos) << child->out;
  EXPECT_EQ(child->out.find("setup"), std::string::npos);
}

// The log records of this process, from the first test that asks on.
struct LoggedRecord {
  base::log::Level level;
  std::string target, message;
};
std::mutex g_records_mutex;
std::vector<LoggedRecord> g_records;

void capture_log_records() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::log::add_sink([](base::log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(g_records_mutex);
      g_records.push_back({level, std::string(target), std::string(message)});
    });
  });
}

std::vector<LoggedRecord> records_containing(std::string_view text) {
  std::lock_guard lock(g_records_mutex);
  std::vector<LoggedRecord> out;
  for (const auto& r : g_records)
    if (r.message.find(text) != std::string::npos) out.push_back(r);
  return out;
}

// The first instance says which process handed it what, never a link's query, and refuses a
// command line over 1 MiB before reading it.
TEST(GtkSecondLaunch, TheFirstLogsWhoHandedWhatAndRefusesOversizedCommandLines) {
  capture_log_records();
  FirstInstance first(unique_identifier() + ".sizes");
  const std::string link = "plovanti-desktop://auth/callback?code=secret-code&state=s";
  std::vector<std::string> oversized;
  for (int i = 0; i < 9; ++i) oversized.push_back(std::string(120 * 1024, static_cast<char>('a' + i)));
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    bool delivered;
    base::log::Level level;
    std::string logged;
  };
  const Case cases[] = {
      {"a link",
       {link},
       true,
       base::log::Level::Info,
       "handed over a plovanti-desktop: link of " + std::to_string(link.size()) + " characters"},
      {"two arguments", {"--flag", link}, true, base::log::Level::Info, "handed over 2 arguments"},
      {"over 1 MiB", oversized, false, base::log::Level::Warn, "bytes; refused, more than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = first.received.size();
    auto child = start_second(first.identifier, c.extra, "/");
    const std::string pid = "pid " + std::to_string(child->pid) + " ";
    finish(*child);
    ASSERT_TRUE(wait_until([&] { return !records_containing(pid).empty(); }, 10)) << "nothing logged";
    auto logged = records_containing(pid);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, c.level);
    EXPECT_NE(logged[0].message.find(c.logged), std::string::npos) << logged[0].message;
    EXPECT_EQ(logged[0].target, "korvel::gtk::single_instance");
    if (c.delivered) {
      EXPECT_EQ(child->exit_code, 0) << child->out;
      ASSERT_TRUE(wait_until([&] { return first.received.size() == before + 1; }, 5));
    } else {
      EXPECT_EQ(child->exit_code, 1);
      EXPECT_NE(child->out.find("refused the command line"), std::string::npos) << child->out.substr(0, 300);
      wait_until([] { return false; }, 0.2);
      EXPECT_EQ(first.received.size(), before);
    }
  }
  EXPECT_TRUE(records_containing("secret-code").empty()) << "a link's query reached the log";
}

// A session bus of the test's own, which the test may stop: a dbus-daemon, ended with the object.
struct PrivateBus {
  GPid pid = 0;
  std::string address;

  PrivateBus() {
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid, nullptr, &out, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') address += c;
    ::close(out);
  }
  ~PrivateBus() { stop(); }
  void stop() {
    if (!pid) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
    pid = 0;
  }

  bool owned(const std::string& name) const {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return has;
  }

  gchar** environment(std::initializer_list<std::pair<const char*, const char*>> more) const {
    gchar** env = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    for (const auto& [k, v] : more) env = g_environ_setenv(env, k, v, TRUE);
    return env;
  }
};

bool is_stopped(GPid pid) {
  gchar* stat = nullptr;
  if (!g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), &stat, nullptr, nullptr)) return false;
  const char* end = std::strrchr(stat, ')');
  const bool stopped = end && end[1] == ' ' && end[2] == 'T';
  g_free(stat);
  return stopped;
}

// An owner of the name that never answers, whether it only squats on the name or is a first
// instance stopped in its tracks, ends the launch within the limit, naming the owner's pid.
TEST(GtkSecondLaunch, AnOwnerThatNeverAnswersEndsTheLaunchWithinTheLimit) {
  struct Case {
    const char* what;
    const char* mode;
  };
  for (const auto& c : {Case{"a process squatting on the name", "KORVEL_TEST_SQUAT"},
                        Case{"a stopped first instance", "KORVEL_TEST_STAY"}}) {
    SCOPED_TRACE(c.what);
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    const std::string id = unique_identifier() + ".silent";
    gchar** env = bus.environment({{"KORVEL_TEST_IDENTIFIER", id.c_str()}, {c.mode, "1"}});
    auto owner = start_child({KORVEL_SECOND_LAUNCH_APP}, env);
    g_strfreev(env);
    ASSERT_TRUE(wait_until([&] { return bus.owned(id); }, 10)) << "the owner never took the name";
    ::kill(owner->pid, SIGSTOP);
    ASSERT_TRUE(wait_until([&] { return is_stopped(owner->pid); }, 5));

    env = bus.environment({{"KORVEL_TEST_IDENTIFIER", id.c_str()}, {"KORVEL_TEST_ANSWER_LIMIT_MS", "500"}});
    auto launch = start_child({KORVEL_SECOND_LAUNCH_APP, "plovanti-desktop://auth/callback?code=1"}, env, "/", true);
    g_strfreev(env);
    // The loop turns meanwhile, so a launch that hangs is seen as one that never ended.
    const bool ended = wait_until([&] { return launch->done; }, 10);
    ::kill(owner->pid, SIGKILL);
    ::kill(owner->pid, SIGCONT);
    ASSERT_TRUE(ended) << "the launch still waits";
    finish(*launch);
    finish(*owner);
    EXPECT_EQ(launch->exit_code, 1) << launch->out;
    EXPECT_NE(launch->out.find("the running instance (pid " + std::to_string(owner->pid) + ") does not answer"),
              std::string::npos)
        << launch->out;
    EXPECT_LT(seconds_between(launch->started, launch->ended), 5.0);
  }
}

// GDBus would end the process with SIGTERM the moment its bus goes; the backend ends its loop
// with a code of its own instead.
TEST(GtkSecondLaunch, AFirstInstanceWhoseBusClosesEndsItsLoopWithACode) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  const std::string id = unique_identifier() + ".busgone";
  gchar** env = bus.environment({{"KORVEL_TEST_IDENTIFIER", id.c_str()}, {"KORVEL_TEST_STAY", "1"}});
  auto first = start_child({KORVEL_SECOND_LAUNCH_APP}, env, "/", true);
  g_strfreev(env);
  ASSERT_TRUE(wait_until([&] { return bus.owned(id); }, 10));
  bus.stop();
  finish(*first);
  EXPECT_EQ(first->exit_code, 1) << first->out;
}

}  // namespace
}  // namespace korvel
