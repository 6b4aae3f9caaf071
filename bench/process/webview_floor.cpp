// The floor of the window figure: the least a WebKitGTK 4.1 program does to show the built
// pages of the web UI through a custom scheme, in a window of the same size and with the same
// web-view settings as the program's. The page's few start-up calls get fixed answers (signed
// out, not managed), so it shows the same sign-in page. run.sh starts it beside plovanti-varn.
//   webview-floor WEB_FOLDER BRIDGE_SCRIPT.js
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string web_folder;

const char* content_type(const std::string& path) {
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

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) path = "/index.html";
  std::string file = web_folder + path;
  gchar* body = nullptr;
  gsize size = 0;
  // An address the folder does not hold is a route of the page itself.
  if (!g_file_get_contents(file.c_str(), &body, &size, nullptr)) {
    file = web_folder + "/index.html";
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

std::string answer_for(const std::string& cmd, int& listens) {
  if (cmd == "is_authenticated") return "false";
  if (cmd == "get_mdm_enrollment") return R"({"managed":false,"enrolled":false,"authMode":null})";
  if (cmd == "plugin:app|version") return "\"0.0.0\"";
  if (cmd == "plugin:event|listen") return std::to_string(++listens);
  return "null";
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  static int listens = 0;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  JSCContext* js = jsc_value_get_context(value);
  JSCValue* message = jsc_value_new_from_json(js, text);
  g_free(text);
  if (!message || !jsc_value_is_object(message)) return;
  JSCValue* id = jsc_value_object_get_property(message, "id");
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  gchar* cmd_text = jsc_value_to_string(cmd);
  std::string reply = "window.__KORVEL_INTERNALS__.__receive({kind:'reply',id:" + std::to_string(jsc_value_to_int32(id)) +
                      ",ok:true,value:" + answer_for(cmd_text, listens) + "});";
  g_free(cmd_text);
  g_object_unref(cmd);
  g_object_unref(id);
  g_object_unref(message);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), reply.c_str(), static_cast<gssize>(reply.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: webview-floor WEB_FOLDER BRIDGE_SCRIPT.js\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  web_folder = argv[1];
  gchar* bridge = nullptr;
  if (!g_file_get_contents(argv[2], &bridge, nullptr, nullptr)) {
    std::fprintf(stderr, "webview-floor: cannot read %s\n", argv[2]);
    return 1;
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
  g_signal_connect(content, "script-message-received::korvel", G_CALLBACK(on_message), view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA background{245 / 255.0, 246 / 255.0, 253 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "webview floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "korvel://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
