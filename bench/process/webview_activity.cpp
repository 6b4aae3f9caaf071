// The web UI's activity page in a WebKitGTK 4.1 window of the program's size and web-view
// settings, behind the program's own page bridge (korvel/js/bridge.js): the page's commands are
// answered as the program answers them, signed in, each reply handed to the page in the
// evaluated scripts korvel's own code makes of it. "get_activity_log" answers with a log read from a
// file, as the program's activity log answers: each record with the revision it last changed
// at, and a page that holds an earlier answer gets only the records changed since it, the rest
// as runs of what it holds (korvel's list reply). activity_page.py drives it over stdin, one command a line, each
// answered by one line on stdout:
//   eval BODY     runs BODY as an async function in the page, answers "result JSON"
//   emit EVENT    delivers EVENT (payload null) to the page's listeners, answers "emitted N"
//   upload        one upload as the program logs it: the oldest record pruned and a new one
//                 queued, "activity-log-updated", the new one sent, "activity-log-updated";
//                 answers "uploaded N" once the page has read the log twice
//   hide | show   hides or shows the window, answers "ok"
// It prints "ready" once the page has loaded.
//   webview-activity WEB_FOLDER BRIDGE_SCRIPT.js ACTIVITY_LOG.json
#include "webview_pages.hpp"

#include "korvel_internals.hpp"

#include <korvel/backend.hpp>
#include <korvel/json.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace {

struct Listener {
  std::string event;
  long handler = 0;
};

// The log as its records' texts, oldest first, each with the revision it last changed at (ids
// are consecutive from first_record), and what the page holds of the answer last kept for it.
struct Entry {
  std::string text;
  std::uint64_t revision = 0;
};
std::deque<Entry> records;
long first_record = 0;
long next_record = 0;
std::uint64_t revision = 0;
struct Held {
  std::uint64_t key = 0, revision = 0;
  long first = 0;
  std::size_t count = 0;
};
std::optional<Held> kept;
std::uint64_t next_key = 1;
int log_reads = 0;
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

std::string activity_log_text() {
  // Reserved at its size, as the program writes the log.
  std::size_t size = 2;
  for (const auto& record : records) size += record.text.size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (const auto& record : records) {
    if (text.size() > 1) text += ',';
    text += record.text;
  }
  return text + "]";
}

// A record as the program writes it, captured 10 s after the newest.
std::string record_text(long id, std::string_view state) {
  korvel::Json record = korvel::Json::parse(records.back().text);
  record["id"] = id;
  record["status"] = {{"state", state}};
  return korvel::to_json_text(record);
}

void deliver(const std::string& event);

// Where an upload stands: its entry queued, then sent, each step read once by the page.
enum class Upload { None, Queued, Sent } upload_step = Upload::None;

void upload() {
  records.pop_front();
  ++first_record;
  records.push_back({record_text(next_record++, "queued"), ++revision});
  upload_step = Upload::Queued;
  deliver("activity-log-updated");
}

void on_log_read() {
  ++log_reads;
  if (upload_step == Upload::Queued) {
    records.back() = {record_text(next_record - 1, "sent"), ++revision};
    upload_step = Upload::Sent;
    deliver("activity-log-updated");
  } else if (upload_step == Upload::Sent) {
    upload_step = Upload::None;
    say("uploaded " + std::to_string(log_reads));
  }
}

// The reply of "get_activity_log" as the program makes it: for a page holding the kept answer,
// the records changed since it and runs of the rest; else the whole log, kept when large.
std::string activity_log_reply(long request_id, std::optional<std::uint64_t> base) {
  korvel::ListAnswer list;
  if (kept && base == kept->key) {
    std::size_t taken = 0, at_run = 0;
    long id = first_record;
    for (const Entry& record : records) {
      const bool same = record.revision <= kept->revision && id >= kept->first &&
                        static_cast<std::size_t>(id - kept->first) < kept->count;
      if (same) {
        const auto at = static_cast<std::size_t>(id - kept->first);
        auto& runs = list.runs;
        if (runs.empty() || runs[at_run + 2] > 0 || runs[at_run] + runs[at_run + 1] != at) {
          at_run = runs.size();
          runs.insert(runs.end(), {at, 0, 0});
        }
        ++runs[at_run + 1];
        ++taken;
      } else {
        if (list.runs.empty()) list.runs.insert(list.runs.end(), {0, 0, 0});
        ++list.runs[at_run + 2];
        if (!list.fresh.empty()) list.fresh += ',';
        list.fresh += record.text;
      }
      ++id;
    }
    list.changes = taken > 0;
  }
  const Held now{next_key++, revision, first_record, records.size()};
  std::string message;
  if (list.changes) {
    message = korvel::testing::list_reply_message_text(static_cast<std::uint64_t>(request_id), now.key, base, list);
  } else {
    list.whole = activity_log_text();
    if (list.whole.size() < korvel::testing::kept_answer_bytes()) {
      kept.reset();
      return korvel::testing::reply_message_text(static_cast<std::uint64_t>(request_id), true, list.whole);
    }
    message = korvel::testing::list_reply_message_text(static_cast<std::uint64_t>(request_id), now.key, base, list);
  }
  kept = now;
  return message;
}

std::string answer_for(const std::string& cmd, JSCValue* args) {
  if (cmd == "is_authenticated") return "true";
  if (cmd == "get_mdm_enrollment") return R"({"managed":false,"enrolled":false,"authMode":null})";
  if (cmd == "get_session_user") return R"({"email":"ada@example.com"})";
  if (cmd == "get_monitor_info" || cmd == "get_presence_detections") return "[]";
  if (cmd == "get_network_info")
    return R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})";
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
  const long id = number_of(message, "id");
  const std::string cmd = text_of(message, "cmd");
  std::optional<std::uint64_t> base;
  if (JSCValue* named = jsc_value_object_get_property(message, "base")) {
    if (jsc_value_is_number(named)) base = static_cast<std::uint64_t>(jsc_value_to_double(named));
    g_object_unref(named);
  }
  // Like the program: the answer's JSON text goes into the script as it is.
  const std::string reply = cmd == "get_activity_log"
                                ? activity_log_reply(id, base)
                                : korvel::testing::reply_message_text(static_cast<std::uint64_t>(id), true,
                                                                      answer_for(cmd, args));
  korvel::page_delivery_scripts(reply, run_script);
  if (cmd == "get_activity_log") on_log_read();
  g_object_unref(args);
  g_object_unref(message);
}

void deliver(const std::string& event) {
  for (const auto& [id, listener] : listeners) {
    if (listener.event != event) continue;
    run_script(korvel::page_delivery_script(korvel::to_json_text(korvel::Json{
        {"kind", "event"}, {"handler", listener.handler}, {"event", event}, {"id", id}, {"payload", nullptr}})));
  }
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
    for (const auto& entry : listeners) delivered += entry.second.event == event;
    deliver(event);
    say("emitted " + std::to_string(delivered));
  } else if (line == "upload") {
    upload();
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
#if defined(__GLIBC__)
  // The program's own allocator settings (src/app/main.cpp): without the fixed threshold the
  // log's megabyte texts of every re-read would stay in the heap of this process.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  gtk_init(&argc, &argv);
  gchar* log = nullptr;
  if (!g_file_get_contents(argv[3], &log, nullptr, nullptr)) {
    std::fprintf(stderr, "webview-activity: cannot read %s\n", argv[3]);
    return 1;
  }
  {
    const std::string text = log;
    g_free(log);
    auto spans = korvel::json_array_elements(text);
    if (!spans || spans->empty()) {
      std::fprintf(stderr, "webview-activity: %s is no list of records\n", argv[3]);
      return 1;
    }
    for (const auto& span : *spans) records.push_back({text.substr(span.offset, span.length), 0});
    first_record = korvel::Json::parse(records.front().text)["id"].get<long>();
    next_record = first_record + static_cast<long>(records.size());
  }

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
