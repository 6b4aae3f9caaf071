#include <korvel/gtk.hpp>
#include <korvel/json.hpp>

#include "core/opener.hpp"
#include "gtk/linux_desktop.hpp"
#include "gtk/webkit_loader.hpp"
#include "logging/log.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace korvel {

namespace {

using webkit::wk;

constexpr const char* kTarget = "korvel::gtk";
constexpr const char* kScheme = "korvel";
constexpr const char* kOrigin = "korvel://localhost";
constexpr const char* kHandlerName = "korvel";

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

bool is_local(std::string_view url) {
  std::string_view origin = kOrigin;
  if (!url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string random_token() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out += kHex[rd() % 16];
  return out;
}

GdkPixbuf* pixbuf_from(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  GBytes* bytes = g_bytes_new(rgba, std::size_t{width} * height * 4);
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                            static_cast<int>(height), static_cast<int>(width * 4));
  g_bytes_unref(bytes);
  return pb;
}

// The page script: the bridge, whose messages carry this page's secret. The secret lives only in
// the closure of our origin's main frame, so a message without it came from somewhere else.
std::string page_script(const std::string& token) {
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers." +
         std::string(kHandlerName) + ";if(!h)return;var p=h.postMessage.bind(h),t=" + to_json_text(Json(token)) +
         ";Object.defineProperty(h,'postMessage',{value:function(m){return p(t+String(m));}});})();\n" +
         std::string(bridge_script());
}

class GtkBackend;

struct WindowRec {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;
};

struct TrayRec {
  GtkBackend* backend = nullptr;
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* previous_menu = nullptr;
  std::string icon_name;
  std::string previous_icon_file;
  std::string icon_file;
  std::string tooltip;
};

struct MenuItemRef {
  GtkBackend* backend;
  std::string tray_id;
  std::string item_id;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options) : options_(std::move(options)), main_(std::this_thread::get_id()) {
    if (options_.args.empty()) options_.args = linux_desktop::own_command_line();
    display_ok_ = gtk_init_check(nullptr, nullptr);
  }

  ~GtkBackend() override {
    for (NotifyNotification* note : shown_notes_) {
      g_signal_handlers_disconnect_by_data(note, this);
      g_object_unref(note);
    }
    {
      std::lock_guard lock(mutex_);
      if (idle_source_) g_source_remove(idle_source_);
      idle_source_ = 0;
      tasks_.clear();
    }
    if (server_watch_) g_source_remove(server_watch_);
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      g_signal_handlers_disconnect_by_data(w->view, w.get());
      g_signal_handlers_disconnect_by_data(wk().webkit_web_view_get_user_content_manager(w->view), w.get());
      gtk_widget_destroy(w->window);
    }
    for (auto& [id, t] : trays_) {
      g_object_unref(t->indicator);
      if (t->previous_menu) gtk_widget_destroy(t->previous_menu);
      if (t->menu) gtk_widget_destroy(t->menu);
    }
    if (context_) g_object_unref(context_);
    if (!tray_dir_.empty()) linux_desktop::remove_flat_dir(tray_dir_);
  }

  void attach(BackendHost* host) override { host_ = host; }
  std::string app_origin() const override { return kOrigin; }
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
      if (loop_) g_main_loop_quit(loop_);
      else gtk_main_quit();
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
    if (windows_.count(spec.label)) return err("a window labelled " + spec.label + " exists already");
    if (auto loaded = webkit::load_webkit(); !loaded) return err("cannot open a window: " + loaded.error());
    ensure_context();
    auto rec = std::make_unique<WindowRec>();
    rec->backend = this;
    rec->label = spec.label;
    rec->token = random_token();

    WebKitUserContentManager* ucm = wk().webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::korvel", G_CALLBACK(&GtkBackend::on_script_message), rec.get());
    wk().webkit_user_content_manager_register_script_message_handler(ucm, kHandlerName);
    std::string allow = std::string(kOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    std::string source = page_script(rec->token);
    WebKitUserScript* script = wk().webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    wk().webkit_user_content_manager_add_script(ucm, script);
    wk().webkit_user_script_unref(script);

    rec->view = reinterpret_cast<WebKitWebView*>(
        g_object_new(wk().webkit_web_view_get_type(), "web-context", context_, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = wk().webkit_web_view_get_settings(rec->view);
    wk().webkit_settings_set_enable_developer_extras(settings, FALSE);
    wk().webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    wk().webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(rec->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(rec->window), static_cast<int>(spec.width), static_cast<int>(spec.height));
    if (spec.icon && spec.icon->valid()) {
      GdkPixbuf* pb = pixbuf_from(spec.icon->rgba.data(), spec.icon->width, spec.icon->height);
      gtk_window_set_icon(GTK_WINDOW(rec->window), pb);
      g_object_unref(pb);
    } else if (!default_icon.empty() &&
               default_icon.rgba.size() == std::size_t{default_icon.width} * default_icon.height * 4) {
      GdkPixbuf* pb = pixbuf_from(default_icon.rgba.data(), default_icon.width, default_icon.height);
      gtk_window_set_icon(GTK_WINDOW(rec->window), pb);
      g_object_unref(pb);
    }
    if (spec.background) {
      GdkRGBA c{spec.background->r / 255.0, spec.background->g / 255.0, spec.background->b / 255.0,
                spec.background->a / 255.0};
      wk().webkit_web_view_set_background_color(rec->view, &c);
      GtkCssProvider* css = gtk_css_provider_new();
      gchar* rule = g_strdup_printf("window { background-color: rgba(%u,%u,%u,%g); }", spec.background->r,
                                    spec.background->g, spec.background->b, spec.background->a / 255.0);
      gtk_css_provider_load_from_data(css, rule, -1, nullptr);
      g_free(rule);
      gtk_style_context_add_provider(gtk_widget_get_style_context(rec->window), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));

    g_signal_connect(rec->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), rec.get());
    g_signal_connect(rec->view, "create", G_CALLBACK(&GtkBackend::on_create), rec.get());
    g_signal_connect(rec->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), rec.get());
    g_signal_connect(rec->view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_gone), rec.get());
    g_signal_connect(rec->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), rec.get());
    g_signal_connect(rec->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), rec.get());
    g_signal_connect(rec->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), rec.get());
    g_signal_connect(rec->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), rec.get());

    std::string path = spec.app_path;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    std::string uri = std::string(kOrigin) + "/" + path;
    wk().webkit_web_view_load_uri(rec->view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(rec->view));
    if (spec.visible) gtk_widget_show(rec->window);
    windows_.emplace(spec.label, std::move(rec));
    return Unit{};
  }

  Result<Unit> show_window(std::string_view label) override {
    auto* w = find_window(label);
    if (!w) return err("no window labelled " + std::string(label));
    gtk_widget_show(w->window);
    return Unit{};
  }
  Result<Unit> hide_window(std::string_view label) override {
    auto* w = find_window(label);
    if (!w) return err("no window labelled " + std::string(label));
    gtk_widget_hide(w->window);
    return Unit{};
  }
  Result<Unit> focus_window(std::string_view label) override {
    auto* w = find_window(label);
    if (!w) return err("no window labelled " + std::string(label));
    gtk_window_present(GTK_WINDOW(w->window));
    return Unit{};
  }

  void send_to_page(std::string_view label, std::string message) override {
    if (!on_main_thread()) {
      post([this, l = std::string(label), m = std::move(message)]() mutable { send_to_page(l, std::move(m)); });
      return;
    }
    auto* w = find_window(label);
    if (!w) return;
    const char* uri = wk().webkit_web_view_get_uri(w->view);
    // Answers and events are for our own pages only.
    if (!uri || !is_local(uri)) return;
    std::string script = page_delivery_script(message);
    wk().webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // ---- tray

  Result<Unit> create_tray(const TraySpec& spec) override {
    if (trays_.count(spec.id)) return err("a tray icon with id " + spec.id + " exists already");
    auto dir = tray_dir();
    if (!dir) return err(dir.error());
    auto rec = std::make_unique<TrayRec>();
    rec->backend = this;
    rec->id = spec.id;
    std::string indicator_id = "korvel_" + std::to_string(::getpid()) + "_";
    for (char c : spec.id) indicator_id += g_ascii_isalnum(c) ? c : '_';
    rec->indicator = app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    TrayRec* t = rec.get();
    trays_.emplace(spec.id, std::move(rec));
    if (spec.tooltip) apply_tooltip(*t, *spec.tooltip);
    if (spec.icon) {
      auto r = apply_icon(*t, *spec.icon);
      if (!r) {
        drop_tray(spec.id);
        return r;
      }
    }
    apply_menu(*t, spec.menu ? *spec.menu : Menu{});
    app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return Unit{};
  }

  Result<Unit> set_tray_menu(std::string_view id, const std::optional<Menu>& menu) override {
    auto* t = find_tray(id);
    if (!t) return err("no tray icon with id " + std::string(id));
    apply_menu(*t, menu ? *menu : Menu{});
    return Unit{};
  }
  Result<Unit> set_tray_icon(std::string_view id, const std::optional<Image>& icon) override {
    auto* t = find_tray(id);
    if (!t) return err("no tray icon with id " + std::string(id));
    if (!icon) {
      app_indicator_set_icon_full(t->indicator, "", t->tooltip.c_str());
      return Unit{};
    }
    return apply_icon(*t, *icon);
  }
  Result<Unit> set_tray_tooltip(std::string_view id, const std::optional<std::string>& tooltip) override {
    auto* t = find_tray(id);
    if (!t) return err("no tray icon with id " + std::string(id));
    apply_tooltip(*t, tooltip.value_or(""));
    return Unit{};
  }

  // ---- notifications and opener

  Result<Unit> show_notification(const Notification& n) override {
    if (!notify_is_initted() && !notify_init(options_.app_name.c_str()))
      return err("notifications are not available");
    // The body is markup to the notification server; the texts come from elsewhere.
    std::string body = linux_desktop::escape_markup(n.body);
    NotifyNotification* note = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) {
      g_object_unref(note);
      return err("cannot show the notification: " + take_error(error));
    }
    // Kept while the server shows it: the server knows it only by the id the object holds.
    g_signal_connect(note, "closed", G_CALLBACK(on_notification_closed), this);
    shown_notes_.push_back(note);
    return Unit{};
  }

  Result<Unit> close_notifications() override {
    auto notes = std::exchange(shown_notes_, {});
    std::string failure;
    for (NotifyNotification* note : notes) {
      g_signal_handlers_disconnect_by_data(note, this);
      GError* error = nullptr;
      if (!notify_notification_close(note, &error)) {
        std::string text = take_error(error);
        if (failure.empty()) failure = "cannot close the notification: " + text;
      }
      g_object_unref(note);
    }
    if (!failure.empty()) return err(failure);
    return Unit{};
  }

  Result<Unit> open_path(const std::string& path) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return err("cannot open " + path + ": " + take_error(error));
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
    auto dir = linux_desktop::runtime_dir();
    if (!dir) return err(dir.error());
    gchar* cwd = g_get_current_dir();
    linux_desktop::Handover mine{options_.args, cwd};
    g_free(cwd);
    auto claimed = linux_desktop::claim_instance(*dir, identifier, mine);
    if (!claimed) return err("single instance: " + claimed.error());
    if (!*claimed) return false;
    server_ = std::move(*claimed);
    second_instance_ = std::move(handler);
    server_watch_ = g_unix_fd_add(server_->fd(), G_IO_IN, &GtkBackend::on_instance_ready, this);
    return true;
  }

  Result<Unit> register_url_schemes(const std::vector<std::string>& schemes, const std::string& identifier) override {
    auto r = linux_desktop::register_url_handler(options_.app_name, identifier, schemes);
    if (!r) return err(r.error());
    return Unit{};
  }

 private:
  // The server closed it (expired, dismissed): nothing left to take back. Released from the
  // loop, not inside the object's own signal.
  static void on_notification_closed(NotifyNotification* note, gpointer self) {
    auto& notes = static_cast<GtkBackend*>(self)->shown_notes_;
    auto it = std::find(notes.begin(), notes.end(), note);
    if (it == notes.end()) return;
    notes.erase(it);
    g_signal_handlers_disconnect_by_data(note, self);
    g_idle_add(
        [](gpointer object) -> gboolean {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        note);
  }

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

  static gboolean on_instance_ready(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    // Only what is ready now: a peer that has not finished is read on a later turn.
    for (auto& h : self->server_->service()) {
      if (!h) {
        varn::logging::warn(kTarget, "refused a second launch: {}", h.error());
        continue;
      }
      if (self->second_instance_) self->second_instance_(std::move(h->args), std::move(h->cwd));
    }
    return G_SOURCE_CONTINUE;
  }

  void ensure_context() {
    if (context_) return;
    // Nothing of the pages is kept on disk.
    context_ = wk().webkit_web_context_new_ephemeral();
    wk().webkit_web_context_register_uri_scheme(context_, kScheme, &GtkBackend::on_scheme_request, this, nullptr);
    WebKitSecurityManager* sm = wk().webkit_web_context_get_security_manager(context_);
    wk().webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
    wk().webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::string uri = wk().webkit_uri_scheme_request_get_uri(request);
    AssetResponse resp;
    if (self->host_ && is_local(uri)) {
      resp = self->host_->on_asset_request(uri);
    } else {
      resp.status = 404;
      resp.headers = {{"Content-Type", "text/plain"}};
      resp.body = "not found";
    }
    auto* body = new std::string(std::move(resp.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = wk().webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    wk().webkit_uri_scheme_response_set_status(response, static_cast<guint>(resp.status), nullptr);
    SoupMessageHeaders* headers = wk().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : resp.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
        wk().webkit_uri_scheme_response_set_content_type(response, value.c_str());
      wk().soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    wk().webkit_uri_scheme_response_set_http_headers(response, headers);
    wk().webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<WindowRec*>(data);
    JSCValue* value = wk().webkit_javascript_result_get_js_value(result);
    if (!wk().jsc_value_is_string(value)) return;
    gchar* text = wk().jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    const char* uri = wk().webkit_web_view_get_uri(w->view);
    std::string page = uri ? uri : "";
    // Only our origin's main frame knows the secret; anything else is dropped unanswered, so it
    // cannot settle or disturb the page's own calls.
    if (message.size() < w->token.size() || message.compare(0, w->token.size(), w->token) != 0 || !is_local(page)) {
      varn::logging::warn(kTarget, "dropped a bridge message from outside the application's page");
      return;
    }
    if (w->backend->host_)
      w->backend->host_->on_page_message(w->label, page, true, std::string_view(message).substr(w->token.size()));
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<WindowRec*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        wk().webkit_navigation_policy_decision_get_navigation_action(reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    std::string uri = wk().webkit_uri_request_get_uri(wk().webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_local(uri) || uri == "about:blank" || uri == "about:srcdoc"))
      return FALSE;
    wk().webkit_policy_decision_ignore(decision);
    // Links the user followed go to the desktop; loads a script or a frame starts stay dropped.
    bool by_user = wk().webkit_navigation_action_is_user_gesture(action) ||
                   wk().webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (by_user && detail::opener_allows(uri)) {
      auto r = w->backend->launch(uri);
      if (!r) varn::logging::warn(kTarget, "cannot open a link: {}", r.error());
    } else {
      varn::logging::debug(kTarget, "dropped a navigation away from the application's page");
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WindowRec*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && w->backend->host_) w->backend->host_->on_page_loaded(w->label);
  }

  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* w = static_cast<WindowRec*>(data);
    varn::logging::warn(kTarget, "the page of window {} ended unexpectedly; loading it again", w->label);
    wk().webkit_web_view_reload(view);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowRec*>(data);
    if (!w->backend->host_) return FALSE;
    return w->backend->host_->on_close_requested(w->label) ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WindowRec*>(data);
    GtkBackend* self = w->backend;
    std::string label = w->label;
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return;
    auto rec = std::move(it->second);
    self->windows_.erase(it);
    g_signal_handlers_disconnect_by_data(rec->view, rec.get());
    g_signal_handlers_disconnect_by_data(wk().webkit_web_view_get_user_content_manager(rec->view), rec.get());
    if (self->host_) self->host_->on_window_event(label, WindowEventKind::Destroyed);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowRec*>(data);
    if (w->backend->host_) w->backend->host_->on_window_event(w->label, WindowEventKind::Focused);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowRec*>(data);
    if (w->backend->host_) w->backend->host_->on_window_event(w->label, WindowEventKind::Unfocused);
    return FALSE;
  }

  static void on_menu_activate(GtkMenuItem*, gpointer data) {
    auto* ref = static_cast<MenuItemRef*>(data);
    if (ref->backend->host_) ref->backend->host_->on_menu_event(ref->tray_id, ref->item_id);
  }

  Result<std::string> tray_dir() {
    if (!tray_dir_.empty()) return tray_dir_;
    auto runtime = linux_desktop::runtime_dir();
    if (!runtime) return err(runtime.error());
    auto dir = linux_desktop::make_private_subdir(*runtime, "korvel-tray");
    if (!dir) return err(dir.error());
    tray_dir_ = *dir;
    return tray_dir_;
  }

  Result<Unit> apply_icon(TrayRec& t, const Image& icon) {
    if (!icon.valid()) return err("the tray picture has no pixels");
    auto dir = tray_dir();
    if (!dir) return err(dir.error());
    // A new name per picture: the tray host caches pictures by name.
    std::string file = *dir + "/icon-" + std::to_string(++icon_serial_) + ".png";
    GdkPixbuf* pb = pixbuf_from(icon.rgba.data(), icon.width, icon.height);
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pb, file.c_str(), "png", &error, nullptr);
    g_object_unref(pb);
    if (!saved) return err("cannot write the tray picture: " + take_error(error));
    // Named by its full path: the indicator's theme-path lookup misreads the search path when it
    // falls back to a status icon.
    app_indicator_set_icon_full(t.indicator, file.c_str(), t.tooltip.c_str());
    // The host may still read the last one; the one before it is done with.
    if (!t.previous_icon_file.empty()) (void)::unlink(t.previous_icon_file.c_str());
    t.previous_icon_file = t.icon_file;
    t.icon_file = file;
    t.icon_name = file;
    return Unit{};
  }

  void apply_tooltip(TrayRec& t, const std::string& tooltip) {
    t.tooltip = tooltip;
    app_indicator_set_title(t.indicator, tooltip.c_str());
    if (!t.icon_name.empty()) app_indicator_set_icon_full(t.indicator, t.icon_name.c_str(), tooltip.c_str());
  }

  void apply_menu(TrayRec& t, const Menu& menu) {
    GtkWidget* m = gtk_menu_new();
    for (const auto& entry : menu.items) {
      GtkWidget* item;
      if (const auto* mi = std::get_if<MenuItem>(&entry)) {
        item = gtk_menu_item_new_with_label(mi->text.c_str());
        gtk_widget_set_sensitive(item, mi->enabled);
        auto* ref = new MenuItemRef{this, t.id, mi->id};
        g_signal_connect_data(item, "activate", G_CALLBACK(&GtkBackend::on_menu_activate), ref,
                              [](gpointer p, GClosure*) { delete static_cast<MenuItemRef*>(p); }, GConnectFlags{});
      } else {
        item = gtk_separator_menu_item_new();
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(m), item);
    }
    gtk_widget_show_all(m);
    app_indicator_set_menu(t.indicator, GTK_MENU(m));
    // The indicator's menu export may still be busy with the last menu; the one before it is done.
    if (t.previous_menu) gtk_widget_destroy(t.previous_menu);
    t.previous_menu = t.menu;
    t.menu = m;
  }

  void drop_tray(const std::string& id) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    g_object_unref(it->second->indicator);
    if (it->second->menu) gtk_widget_destroy(it->second->menu);
    trays_.erase(it);
  }

  Result<Unit> launch(const std::string& uri) {
    if (options_.launch_uri) return options_.launch_uri(uri);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return err("cannot open " + uri + ": " + take_error(error));
    return Unit{};
  }

  WindowRec* find_window(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  TrayRec* find_tray(std::string_view id) {
    auto it = trays_.find(std::string(id));
    return it == trays_.end() ? nullptr : it->second.get();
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

  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;
  std::vector<NotifyNotification*> shown_notes_;  // shown and not closed by the server yet
  std::map<std::string, std::unique_ptr<TrayRec>> trays_;
  std::string tray_dir_;
  unsigned icon_serial_ = 0;

  std::unique_ptr<linux_desktop::InstanceServer> server_;
  SecondInstanceHandler second_instance_;
  guint server_watch_ = 0;
};

}  // namespace

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_shared<GtkBackend>(std::move(options));
}

}  // namespace korvel
