#include "gtk/web_view.hpp"

#include <korvel/json.hpp>

#include "base/logging/log.hpp"
#include "core/opener.hpp"
#include "core/window_secret.hpp"
#include "gtk/gtk_util.hpp"
#include "gtk/webkit_loader.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace korvel::gtk {

namespace {

using webkit::wk;

constexpr const char* kTarget = "korvel::gtk";
constexpr const char* kScheme = "korvel";
constexpr const char* kHandlerName = "korvel";

bool is_local(std::string_view url) {
  std::string_view origin = kOrigin;
  if (!url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

// The page script: the bridge, whose messages carry this page's secret. The secret lives only in
// the closure of our origin's main frame, so a message without it came from somewhere else.
std::string page_script(const std::string& token) {
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers." +
         std::string(kHandlerName) + ";if(!h)return;var p=h.postMessage.bind(h),t=" + to_json_text(Json(token)) +
         ";Object.defineProperty(h,'postMessage',{value:function(m){return p(t+String(m));}});})();\n" +
         std::string(bridge_script());
}

}  // namespace

struct WebViewWindows::Window {
  WebViewWindows* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;

  BackendHost* core() const { return owner->ctx_.core ? owner->ctx_.core() : nullptr; }
};

// The web engine's and the window's signals; `data` is the Window.
struct WebViewWindows::Signals {
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebViewWindows*>(data);
    std::string uri = wk().webkit_uri_scheme_request_get_uri(request);
    AssetResponse resp;
    BackendHost* core = self->ctx_.core ? self->ctx_.core() : nullptr;
    if (core && is_local(uri)) {
      resp = core->on_asset_request(uri);
    } else {
      resp.status = 404;
      resp.headers = {{"Content-Type", "text/plain"}};
      resp.body = "not found";
    }
    auto* body = new std::string(std::move(resp.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = wk().webkit_uri_scheme_response_new(
        stream, static_cast<gint64>(g_bytes_get_size(bytes)));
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
    auto* w = static_cast<Window*>(data);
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
      base::log::warn(kTarget, "dropped a bridge message from outside the application's page");
      return;
    }
    if (auto* core = w->core())
      core->on_page_message(w->label, page, true, std::string_view(message).substr(w->token.size()));
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = wk().webkit_navigation_policy_decision_get_navigation_action(
        reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    std::string uri = wk().webkit_uri_request_get_uri(wk().webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_local(uri) || uri == "about:blank" || uri == "about:srcdoc"))
      return FALSE;
    wk().webkit_policy_decision_ignore(decision);
    // Links the user followed go to the desktop; loads a script or a frame starts stay dropped.
    bool by_user = wk().webkit_navigation_action_is_user_gesture(action) ||
                   wk().webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (by_user && detail::opener_allows(uri)) {
      auto r = w->owner->ctx_.launch(uri);
      if (!r) base::log::warn(kTarget, "cannot open a link: {}", r.error());
    } else {
      base::log::debug(kTarget, "dropped a navigation away from the application's page");
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (auto* core = w->core()) core->on_page_loaded(w->label);
  }

  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    base::log::warn(kTarget, "the page of window {} ended unexpectedly; loading it again", w->label);
    wk().webkit_web_view_reload(view);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* core = static_cast<Window*>(data)->core();
    if (!core) return FALSE;
    return core->on_close_requested(static_cast<Window*>(data)->label) ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WebViewWindows* self = w->owner;
    std::string label = w->label;
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return;
    auto rec = std::move(it->second);
    self->windows_.erase(it);
    g_signal_handlers_disconnect_by_data(rec->view, rec.get());
    g_signal_handlers_disconnect_by_data(wk().webkit_web_view_get_user_content_manager(rec->view), rec.get());
    if (auto* core = rec->core()) core->on_window_event(label, WindowEventKind::Destroyed);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (auto* core = w->core()) core->on_window_event(w->label, WindowEventKind::Focused);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (auto* core = w->core()) core->on_window_event(w->label, WindowEventKind::Unfocused);
    return FALSE;
  }
};

WebViewWindows::WebViewWindows(WebViewContext context) : ctx_(std::move(context)) {}

WebViewWindows::~WebViewWindows() {
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(wk().webkit_web_view_get_user_content_manager(w->view), w.get());
    gtk_widget_destroy(w->window);
  }
  if (context_) g_object_unref(context_);
}

Result<Unit> WebViewWindows::create(const WindowSpec& spec, const ImageView& default_icon) {
  if (windows_.count(spec.label)) return err("a window labelled " + spec.label + " exists already");
  if (auto loaded = webkit::load_webkit(); !loaded) return err("cannot open a window: " + loaded.error());
  ensure_context();
  auto rec = std::make_unique<Window>();
  rec->owner = this;
  rec->label = spec.label;
  rec->token = detail::window_secret();

  WebKitUserContentManager* ucm = wk().webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::korvel", G_CALLBACK(&Signals::on_script_message), rec.get());
  wk().webkit_user_content_manager_register_script_message_handler(ucm, kHandlerName);
  std::string allow = std::string(kOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  std::string source = page_script(rec->token);
  WebKitUserScript* script = wk().webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                         nullptr);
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

  g_signal_connect(rec->view, "decide-policy", G_CALLBACK(&Signals::on_decide_policy), rec.get());
  g_signal_connect(rec->view, "create", G_CALLBACK(&Signals::on_create), rec.get());
  g_signal_connect(rec->view, "load-changed", G_CALLBACK(&Signals::on_load_changed), rec.get());
  g_signal_connect(rec->view, "web-process-terminated", G_CALLBACK(&Signals::on_web_process_gone), rec.get());
  g_signal_connect(rec->window, "delete-event", G_CALLBACK(&Signals::on_delete), rec.get());
  g_signal_connect(rec->window, "destroy", G_CALLBACK(&Signals::on_destroy), rec.get());
  g_signal_connect(rec->window, "focus-in-event", G_CALLBACK(&Signals::on_focus_in), rec.get());
  g_signal_connect(rec->window, "focus-out-event", G_CALLBACK(&Signals::on_focus_out), rec.get());

  std::string path = spec.app_path;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::string uri = std::string(kOrigin) + "/" + path;
  wk().webkit_web_view_load_uri(rec->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(rec->view));
  if (spec.visible) gtk_widget_show(rec->window);
  windows_.emplace(spec.label, std::move(rec));
  return Unit{};
}

Result<Unit> WebViewWindows::show(std::string_view label) {
  auto* w = find(label);
  if (!w) return err("no window labelled " + std::string(label));
  gtk_widget_show(w->window);
  return Unit{};
}

Result<Unit> WebViewWindows::hide(std::string_view label) {
  auto* w = find(label);
  if (!w) return err("no window labelled " + std::string(label));
  gtk_widget_hide(w->window);
  return Unit{};
}

Result<Unit> WebViewWindows::focus(std::string_view label) {
  auto* w = find(label);
  if (!w) return err("no window labelled " + std::string(label));
  gtk_window_present(GTK_WINDOW(w->window));
  return Unit{};
}

void WebViewWindows::send_to_page(std::string_view label, std::string message) {
  if (!ctx_.on_main_thread()) {
    ctx_.post([this, l = std::string(label), m = std::move(message)]() mutable { send_to_page(l, std::move(m)); });
    return;
  }
  auto* w = find(label);
  if (!w) return;
  const char* uri = wk().webkit_web_view_get_uri(w->view);
  // Answers and events are for our own pages only.
  if (!uri || !is_local(uri)) return;
  page_delivery_scripts(message, [&](const std::string& script) {
    wk().webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                             nullptr, nullptr, nullptr, nullptr);
  });
}

void WebViewWindows::ensure_context() {
  if (context_) return;
  // Nothing of the pages is kept on disk.
  context_ = wk().webkit_web_context_new_ephemeral();
  wk().webkit_web_context_register_uri_scheme(context_, kScheme, &Signals::on_scheme_request, this, nullptr);
  WebKitSecurityManager* sm = wk().webkit_web_context_get_security_manager(context_);
  wk().webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  wk().webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
}

WebViewWindows::Window* WebViewWindows::find(std::string_view label) {
  auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second.get();
}

}  // namespace korvel::gtk
