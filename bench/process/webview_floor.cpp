// The floor of the window figure: the least a WebKitGTK 4.1 program does to show the built
// pages of the web UI through a custom scheme, in a window of the same size and with the same
// web-view settings as the program's. The page's few start-up calls get fixed answers (signed
// out, not managed), so it shows the same sign-in page. run.sh starts it beside plovanti-varn.
//   webview-floor WEB_FOLDER BRIDGE_SCRIPT.js
#include "webview_pages.hpp"

#include <cstdio>
#include <string>

namespace {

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
  std::string reply = "window.__KORVEL_INTERNALS__.__receive({kind:'reply',id:" +
                      std::to_string(jsc_value_to_int32(id)) + ",ok:true,value:" + answer_for(cmd_text, listens) +
                      "});";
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
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = bench_pages::make_view(argv[1], argv[2], &content);
  if (!view) return 1;
  g_signal_connect(content, "script-message-received::korvel", G_CALLBACK(on_message), view);
  GtkWidget* window = bench_pages::make_window(view, "webview floor");
  webkit_web_view_load_uri(view, "korvel://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
