// What both web-view benchmark programs share: the built pages served through a custom scheme
// from a folder, and a WebKitGTK 4.1 view and window with the program's size and web-view
// settings, the page bridge script injected at document start.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace bench_pages {

inline std::string& web_folder() {
  static std::string folder;
  return folder;
}

inline const char* content_type(const std::string& path) {
  auto ends = [&](const char* ext) { return g_str_has_suffix(path.c_str(), ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".json")) return "application/json";
  if (ends(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

inline void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) path = "/index.html";
  std::string file = web_folder() + path;
  gchar* body = nullptr;
  gsize size = 0;
  // An address the folder does not hold is a route of the page itself.
  if (!g_file_get_contents(file.c_str(), &body, &size, nullptr)) {
    file = web_folder() + "/index.html";
    if (!g_file_get_contents(file.c_str(), &body, &size, nullptr)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, content_type(file));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

/** The view serving `folder` with `bridge_path` injected; its content manager's "korvel" handler is registered. */
inline WebKitWebView* make_view(const char* folder, const char* bridge_path, WebKitUserContentManager** content_out) {
  web_folder() = folder;
  gchar* bridge = nullptr;
  if (!g_file_get_contents(bridge_path, &bridge, nullptr, nullptr)) {
    std::fprintf(stderr, "cannot read %s\n", bridge_path);
    return nullptr;
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "korvel", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "korvel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "korvel");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "korvel");
  const gchar* allow[] = {"korvel://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(bridge);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA background{245 / 255.0, 246 / 255.0, 253 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  *content_out = content;
  return view;
}

inline GtkWidget* make_window(WebKitWebView* view, const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

}  // namespace bench_pages
