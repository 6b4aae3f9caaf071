// The GTK backend around its event loop: tasks posted to the loop's thread, the opener, and the
// rooms that do the rest (web_view.cpp, tray.cpp, notifications.cpp, single_instance.cpp,
// url_handler.cpp).
#include <korvel/gtk.hpp>

#include "core/opener.hpp"
#include "gtk/gtk_util.hpp"
#include "gtk/linux_desktop.hpp"
#include "gtk/notifications.hpp"
#include "gtk/single_instance.hpp"
#include "gtk/tray.hpp"
#include "gtk/url_handler.hpp"
#include "gtk/web_view.hpp"
#include "gtk/webkit_loader.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace korvel {

namespace {

// A tray menu opening is the step before a window: the web engine's libraries, the most of a
// first window's wait, are loaded meanwhile on a thread of their own, once. A window made before
// the load ends waits for it there. A process whose menu is never opened never maps them.
void start_loading_webkit() {
  static std::once_flag started;
  std::call_once(started, [] {
    try {
      std::thread([] { (void)webkit::load_webkit(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the first window loads it, as it would without a menu.
    }
  });
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options)
      : options_(std::move(options)),
        main_(std::this_thread::get_id()),
        single_instance_(options_.instance_answer_limit) {
    if (options_.args.empty()) options_.args = linux_desktop::own_command_line();
    display_ok_ = gtk_init_check(nullptr, nullptr);
    watch_session_bus();
    notifications_.emplace(options_.app_name);
    gtk::WebViewContext context;
    context.post = [this](std::function<void()> task) { post(std::move(task)); };
    context.on_main_thread = [this] { return on_main_thread(); };
    context.core = [this] { return host_; };
    context.launch = [this](const std::string& uri) { return launch(uri); };
    windows_.emplace(std::move(context));
    trays_.emplace(
        [this](const std::string& tray, const std::string& item) {
          if (host_) host_->on_menu_event(tray, item);
        },
        start_loading_webkit);
  }

  ~GtkBackend() override {
    notifications_.reset();
    {
      std::lock_guard lock(mutex_);
      if (idle_source_) g_source_remove(idle_source_);
      idle_source_ = 0;
      tasks_.clear();
    }
    single_instance_.stop_watching();
    if (bus_) {
      g_signal_handler_disconnect(bus_, bus_closed_);
      g_object_unref(bus_);
    }
    windows_.reset();
    trays_.reset();
  }

  // GDBus would end the process with SIGTERM, unlogged; the program decides instead.
  void watch_session_bus() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    bus_closed_ = g_signal_connect(bus_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                                     static_cast<GtkBackend*>(self)->on_session_bus_closed();
                                   }),
                                   this);
  }

  void on_session_bus_closed() {
    const int code = options_.on_session_bus_closed ? options_.on_session_bus_closed() : 1;
    quit(code);
  }

  void attach(BackendHost* host) override { host_ = host; }
  std::string app_origin() const override { return gtk::kOrigin; }
  std::vector<std::string> command_line() const override { return options_.args; }

  // ---- loop

  int run_loop() override {
    if (quit_requested_) return quit_code_;
    running_ = true;
    if (display_ok_) {
      gtk_main();
    } else {
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    running_ = false;
    quit_requested_ = false;
    return quit_code_;
  }

  void quit(int code) override {
    post([this, code] {
      quit_code_ = code;
      quit_requested_ = true;
      if (!running_) return;
      if (loop_)
        g_main_loop_quit(loop_);
      else
        gtk_main_quit();
    });
  }

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // One drain at a time keeps the posting order.
    if (!idle_source_) idle_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // ---- windows

  Result<Unit> create_window(const WindowSpec& spec, const ImageView& default_icon) override {
    if (!display_ok_) return err("cannot open a window: no display");
    return windows_->create(spec, default_icon);
  }
  Result<Unit> show_window(std::string_view label) override { return windows_->show(label); }
  Result<Unit> hide_window(std::string_view label) override { return windows_->hide(label); }
  Result<Unit> focus_window(std::string_view label) override { return windows_->focus(label); }
  void send_to_page(std::string_view label, std::string message) override {
    windows_->send_to_page(label, std::move(message));
  }

  // ---- tray

  Result<Unit> create_tray(const TraySpec& spec) override { return trays_->create(spec); }
  Result<Unit> set_tray_menu(std::string_view id, const std::optional<Menu>& menu) override {
    return trays_->set_menu(id, menu);
  }
  Result<Unit> set_tray_icon(std::string_view id, const std::optional<Image>& icon) override {
    return trays_->set_icon(id, icon);
  }
  Result<Unit> set_tray_tooltip(std::string_view id, const std::optional<std::string>& tooltip) override {
    return trays_->set_tooltip(id, tooltip);
  }

  // ---- notifications and opener

  void show_notification(const Notification& n, NotificationDone done) override {
    notifications_->show(n, std::move(done));
  }
  void close_notifications(NotificationDone done) override { notifications_->close_all(std::move(done)); }
  Result<Unit> register_notification_sender(const NotificationSender& sender) override {
    return notifications_->set_sender(sender);
  }

  Result<Unit> open_path(const std::string& path) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return err("cannot open " + path + ": " + gtk::take_error(error));
    std::string text = uri;
    g_free(uri);
    return launch(text);
  }

  Result<Unit> open_url(const std::string& url) override {
    if (auto allowed = detail::check_opener_url(url); !allowed) return allowed;
    return launch(url);
  }

  // ---- single instance and URL schemes

  Result<bool> claim_single_instance(const std::string& identifier, SecondInstanceHandler handler) override {
    return single_instance_.claim(identifier, options_.args, std::move(handler));
  }

  Result<Unit> register_url_schemes(const std::vector<std::string>& schemes, const std::string& identifier) override {
    auto r = linux_desktop::register_url_handler(options_.app_name, identifier, schemes);
    if (!r) return err(r.error());
    return Unit{};
  }

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->tasks_);
      self->idle_source_ = 0;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  Result<Unit> launch(const std::string& uri) {
    if (options_.launch_uri) return options_.launch_uri(uri);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return err("cannot open " + uri + ": " + gtk::take_error(error));
    return Unit{};
  }

  GtkBackendOptions options_;
  std::thread::id main_;
  bool display_ok_ = false;
  BackendHost* host_ = nullptr;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint idle_source_ = 0;

  GMainLoop* loop_ = nullptr;
  bool running_ = false;
  bool quit_requested_ = false;
  int quit_code_ = 0;

  GDBusConnection* bus_ = nullptr;
  gulong bus_closed_ = 0;

  // Let go in the destructor in this order: notifications, windows, tray icons.
  std::optional<gtk::Notifications> notifications_;
  std::optional<gtk::WebViewWindows> windows_;
  std::optional<gtk::TrayIcons> trays_;
  gtk::SingleInstance single_instance_;
};

}  // namespace

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_shared<GtkBackend>(std::move(options));
}

}  // namespace korvel
