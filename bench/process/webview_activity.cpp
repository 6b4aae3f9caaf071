// The web UI's activity page in a WebKitGTK 4.1 window of the program's size and web-view
// settings, behind the program's own page bridge (korvel/js/bridge.js): the page's commands are
// answered as the program answers them, "get_activity_log" from a file with the whole reply
// handed to the page in one evaluated script, signed in. activity_page.py drives it over stdin,
// one command a line, each answered by one line on stdout:
//   eval BODY     runs BODY as an async function in the page, answers "result JSON"
//   emit EVENT    delivers EVENT (payload null) to the page's listeners, answers "emitted N"
//   hide | show   hides or shows the window, answers "ok"
// It prints "ready" once the page has loaded.
//   webview-activity WEB_FOLDER BRIDGE_SCRIPT.js ACTIVITY_LOG.json
#include "webview_pages.hpp"

#include <cstdio>
#include <map>
#include <string>

namespace {

struct Listener {
  std::string event;
  long handler = 0;
};

std::string activity_log;
std::map<long, Listener> listeners;
long next_event_id = 1;
GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

long number_of(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  long n = jsc_value_is_number(value) ? static_cast<long>(jsc_value_to_double(value)) : 0;
  g_object_unref(value);
  return n;
}

std::string text_of(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  g_object_unref(value);
  return text;
}

std::string answer_for(const std::string& cmd, JSCValue* args) {
  if (cmd == "get_activity_log") return activity_log;
  if (cmd == "is_authenticated") return "true";
  if (cmd == "get_mdm_enrollment") return R"({"managed":false,"enrolled":false,"authMode":null})";
  if (cmd == "get_session_user") return R"({"email":"ada@example.com"})";
  if (cmd == "get_monitor_info" || cmd == "get_presence_detections") return "[]";
  if (cmd == "get_network_info") return R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})";
  if (cmd == "plugin:app|version") return "\"0.3.0\"";
  if (cmd == "plugin:event|listen") {
    long id = next_event_id++;
    listeners[id] = {text_of(args, "event"), number_of(args, "handler")};
    return std::to_string(id);
  }
  if (cmd == "plugin:event|unlisten") listeners.erase(number_of(args, "eventId"));
  return "null";
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  JSCValue* message = jsc_value_new_from_json(jsc_value_get_context(value), text);
  g_free(text);
  if (!message || !jsc_value_is_object(message)) return;
  JSCValue* args = jsc_value_object_get_property(message, "args");
  // Like the program: the answer's JSON text goes into the script as it is.
  run_script("window.__KORVEL_INTERNALS__.__receive({kind:'reply',id:" + std::to_string(number_of(message, "id")) +
             ",ok:true,value:" + answer_for(text_of(message, "cmd"), args) + "});");
  g_object_unref(args);
  g_object_unref(message);
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    say(std::string("error ") + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return;
  }
  gchar* json = jsc_value_to_json(value, 0);
  say(std::string("result ") + (json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void run_command(const std::string& line) {
  if (line.rfind("eval ", 0) == 0) {
    std::string body = line.substr(5);
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_evaluated, nullptr);
  } else if (line.rfind("emit ", 0) == 0) {
    std::string event = line.substr(5);
    int delivered = 0;
    for (const auto& [id, listener] : listeners) {
      if (listener.event != event) continue;
      run_script("window.__KORVEL_INTERNALS__.__receive({kind:'event',handler:" + std::to_string(listener.handler) +
                 ",event:'" + event + "',id:" + std::to_string(id) + ",payload:null});");
      ++delivered;
    }
    say("emitted " + std::to_string(delivered));
  } else if (line == "hide") {
    gtk_widget_hide(window);
    say("ok");
  } else if (line == "show") {
    gtk_widget_show_all(window);
    say("ok");
  } else {
    say("error unknown command");
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) {
    g_free(line);
    gtk_main_quit();
    return FALSE;
  }
  if (line) {
    std::string text(line, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    g_free(line);
    if (!text.empty()) run_command(text);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) say("ready");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: webview-activity WEB_FOLDER BRIDGE_SCRIPT.js ACTIVITY_LOG.json\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  gchar* log = nullptr;
  if (!g_file_get_contents(argv[3], &log, nullptr, nullptr)) {
    std::fprintf(stderr, "webview-activity: cannot read %s\n", argv[3]);
    return 1;
  }
  activity_log = log;
  g_free(log);

  WebKitUserContentManager* content = nullptr;
  view = bench_pages::make_view(argv[1], argv[2], &content);
  if (!view) return 1;
  g_signal_connect(content, "script-message-received::korvel", G_CALLBACK(on_message), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  window = bench_pages::make_window(view, "webview activity");

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  webkit_web_view_load_uri(view, "korvel://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
